#include "companion/local_time.h"

#include <cerrno>

namespace qm {

std::optional<std::tm> localTime(std::int64_t seconds) {
    const std::time_t instant = static_cast<std::time_t>(seconds);
    std::tm fields{};
    if (::localtime_r(&instant, &fields) == nullptr) return std::nullopt;
    return fields;
}

std::optional<std::int64_t> fromLocalTime(std::tm fields) {
    fields.tm_isdst = -1;
    // -1 is both an error and one second before 1970; a cleared errno tells them apart.
    errno = 0;
    const std::time_t instant = std::mktime(&fields);
    if (instant == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
    return static_cast<std::int64_t>(instant);
}

}  // namespace qm
