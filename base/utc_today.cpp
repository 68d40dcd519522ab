#include "base/utc_today.h"

#include <chrono>
#include <cstdio>

namespace qm {

std::string utcToday() {
    using namespace std::chrono;
    const year_month_day day{floor<days>(system_clock::now())};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

}  // namespace qm
