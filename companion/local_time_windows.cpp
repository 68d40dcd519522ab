#include "companion/local_time.h"

namespace qm {

std::optional<std::tm> localTime(std::int64_t seconds) {
    const __time64_t instant = seconds;
    std::tm fields{};
    if (::_localtime64_s(&fields, &instant) != 0) return std::nullopt;
    return fields;
}

std::optional<std::int64_t> fromLocalTime(std::tm fields) {
    fields.tm_isdst = -1;
    const __time64_t instant = ::_mktime64(&fields);
    if (instant == -1) return std::nullopt;
    return static_cast<std::int64_t>(instant);
}

}  // namespace qm
