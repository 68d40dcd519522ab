// The computer's local time zone, through the C library, for the companion's calendar rules.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace qm {

// The broken-down local time of an instant in whole seconds since 1970-01-01 UTC.
std::optional<std::tm> localTime(std::int64_t seconds);

// Back to seconds, with out-of-range fields normalised and daylight saving left to the library
// (tm_isdst is set to -1 first).
std::optional<std::int64_t> fromLocalTime(std::tm fields);

}  // namespace qm
