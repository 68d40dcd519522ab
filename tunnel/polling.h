// How long the tunnels wait for the system to catch up: at most 50 asks, 200 ms apart (10 s).
#pragma once

#include <chrono>

#include "tunnel/tunnel_system.h"

namespace qm {

inline constexpr int kPollRounds = 50;
inline constexpr std::chrono::milliseconds kPollInterval{200};

// Asks until done says stop, pausing between asks; gives up after kPollRounds.
template <class Ask, class Done>
void poll(TunnelSystem& system, Ask ask, Done done) {
    for (int round = 0; round < kPollRounds; ++round) {
        if (done(ask())) return;
        system.pause(kPollInterval);
    }
}

}  // namespace qm
