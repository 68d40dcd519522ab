#include "server/peer_activity.h"

#include <charconv>
#include <cstdio>

namespace qm::server {

void PeerActivity::see(const Handshakes& reading, Clock::time_point now) {
    // Built afresh from each reading, so that peers taken away are forgotten with it.
    std::unordered_map<std::string, Seen> seen;
    seen.reserve(reading.size());
    for (const auto& [key, handshake] : reading) {
        auto before = seen_.find(key);
        const bool moved = before == seen_.end() || before->second.handshake != handshake;
        seen.emplace(key, Seen{handshake, moved ? now : before->second.since});
    }
    seen_ = std::move(seen);
}

bool PeerActivity::inUse(const std::string& key, Clock::time_point now) const {
    auto found = seen_.find(key);
    return found != seen_.end() && now - found->second.since <= kIdleAfter;
}

std::size_t PeerActivity::recentlyShaken(Clock::time_point now) const {
    std::size_t count = 0;
    for (const auto& [key, seen] : seen_) count += seen.handshake != 0 && now - seen.since <= kIdleAfter;
    return count;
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

PlaceDay placeDay(const std::string& until, const std::string& today) {
    if (until >= today) return PlaceDay::Granted;
    // Dates compare as texts; a stored day that is not a date has no next day and goes.
    const std::string bound = dayAfter(until);
    return !bound.empty() && bound >= today ? PlaceDay::PastDay : PlaceDay::PastBound;
}

}  // namespace qm::server
