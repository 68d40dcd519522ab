#include "base/utc_today.h"

#include <cstdio>

namespace qm {

std::string utcDayOf(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    const year_month_day day{floor<days>(moment)};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

std::string utcToday() { return utcDayOf(std::chrono::system_clock::now()); }

}  // namespace qm
