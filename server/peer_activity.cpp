#include "server/peer_activity.h"

#include "base/utc_today.h"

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

PlaceDay placeDay(const std::string& until, const std::string& today) {
    if (until >= today) return PlaceDay::Granted;
    // Dates compare as texts; a stored day that is not a date has no next day and goes.
    const std::string bound = dayAfter(until);
    return !bound.empty() && bound >= today ? PlaceDay::PastDay : PlaceDay::PastBound;
}

}  // namespace qm::server
