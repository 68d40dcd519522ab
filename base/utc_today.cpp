#include "base/utc_today.h"

#include <charconv>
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

std::string dayAfter(std::string_view day) {
    using namespace std::chrono;
    const auto number = [&](std::size_t at, std::size_t length, int& value) {
        const char* first = day.data() + at;
        const auto [past, problem] = std::from_chars(first, first + length, value);
        return problem == std::errc() && past == first + length;
    };
    int y = 0, m = 0, d = 0;
    if (day.size() != 10 || day[4] != '-' || day[7] != '-' || !number(0, 4, y) || !number(5, 2, m) ||
        !number(8, 2, d))
        return "";
    const year_month_day date{year(y), month(static_cast<unsigned>(m)), std::chrono::day(static_cast<unsigned>(d))};
    if (!date.ok()) return "";
    const year_month_day next{sys_days(date) + days(1)};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(next.year()),
                  static_cast<unsigned>(next.month()), static_cast<unsigned>(next.day()));
    return text;
}

std::string utcToday() { return utcDayOf(std::chrono::system_clock::now()); }

}  // namespace qm
