// Which peers are in use, told from WireGuard's handshakes, and how long a place may outlive its
// day: a tunnel left on keeps its place through the day's turn while it carries anything, and
// until the end of the next day at most.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/handshakes.h"

namespace qm::server {

class PeerActivity {
public:
    using Clock = std::chrono::steady_clock;
    // WireGuard shakes hands at least every two minutes while a tunnel carries anything (the
    // client's keepalive keeps it carrying), and a sweep sees a new handshake up to a minute late:
    // a peer whose handshake has not moved for longer than this is idle.
    static constexpr Clock::duration kIdleAfter = std::chrono::minutes(5);

    // Takes one reading of every peer's latest handshake. A handshake counts from the reading
    // that first saw it move, by this server's own clock: WireGuard's seconds come from another
    // clock (the kernel's, or wireguard-go's), and a fresh interface after a restart knows no
    // handshake at all. A peer seen for the first time (new, or put back by a restart) is
    // counted as active from now, so that idleness counts only after kIdleAfter.
    void see(const Handshakes& reading, Clock::time_point now);
    // Whether the peer's handshake moved within kIdleAfter before now; a peer the last reading
    // did not hold is not on WireGuard's table, so nothing passes it.
    bool inUse(const std::string& key, Clock::time_point now) const;
    // The peers of the last reading that have shaken hands and whose handshake moved within
    // kIdleAfter before now (one first seen with a handshake counts as moved then).
    std::size_t recentlyShaken(Clock::time_point now) const;

private:
    struct Seen {
        std::int64_t handshake;
        Clock::time_point since;  // when this reading's value was first seen
    };
    std::unordered_map<std::string, Seen> seen_;
};

// How a place stands on a day by its grant's last day: its own, or past it but within the end
// of the next day (kept only while in use), or past that bound.
enum class PlaceDay { Granted, PastDay, PastBound };
PlaceDay placeDay(const std::string& until, const std::string& today);

}  // namespace qm::server
