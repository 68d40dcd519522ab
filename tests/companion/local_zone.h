// A time zone for one test, and instants written as local times, checked independently of the C
// library: the calendar arithmetic is std::chrono's, the offset is given by the test.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "tests/support/scratch_folder.h"

namespace qm::test {

// US Eastern time with its rules spelled out. The Windows C library reads only the names and the
// offset of a TZ value and applies these same US rules, so both builds see the same clock changes
// (2026: 8 March, 02:00 EST to 03:00 EDT; 1 November, 02:00 EDT back to 01:00 EST).
inline const std::string kEastern = "EST5EDT,M3.2.0,M11.1.0";

inline void resetZone() {
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
}

// Wine's C library learns the daylight-saving rules once, at the process's first local-time
// conversion, and keeps them whatever TZ says later; so the zone these tests use is set before
// anything runs. Each test still sets it for itself.
inline const bool kEasternFromTheStart = [] {
    setEnvironment("TZ", kEastern);
    resetZone();
    return true;
}();

class LocalZone {
public:
    explicit LocalZone(const std::string& zone) : saved_(environment("TZ")) {
        setEnvironment("TZ", zone);
        resetZone();
    }
    ~LocalZone() {
        setEnvironment("TZ", saved_);
        resetZone();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    std::optional<std::string> saved_;
};

// Milliseconds since 1970 of a local wall-clock time whose offset from UTC is utcOffsetHours.
inline std::int64_t localMs(int year, unsigned month, unsigned day, int hour, int minute,
                            int utcOffsetHours) {
    using namespace std::chrono;
    const auto local = sys_days(year_month_day{std::chrono::year(year), std::chrono::month(month),
                                               std::chrono::day(day)}) +
                       hours(hour) + minutes(minute);
    return duration_cast<milliseconds>((local - hours(utcOffsetHours)).time_since_epoch()).count();
}

inline constexpr int kEst = -5;
inline constexpr int kEdt = -4;
inline constexpr std::int64_t kMinuteMs = 60'000;

}  // namespace qm::test
