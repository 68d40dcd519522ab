// How long the tunnels wait for the system to catch up: at most 50 asks, 200 ms apart (10 s).
#pragma once

#include <chrono>

namespace qm {

inline constexpr int kPollRounds = 50;
inline constexpr std::chrono::milliseconds kPollInterval{200};

// What every tunnel that waits asks of its system: to let the time pass. A recording system
// counts the pauses instead, so that a test neither waits nor loops for ever.
class PausingSystem {
public:
    virtual ~PausingSystem() = default;
    virtual void pause(std::chrono::milliseconds duration) = 0;
};

// Asks until done says stop, pausing between asks; gives up after kPollRounds.
template <class Ask, class Done>
void poll(PausingSystem& system, Ask ask, Done done) {
    for (int round = 0; round < kPollRounds; ++round) {
        if (done(ask())) return;
        system.pause(kPollInterval);
    }
}

}  // namespace qm
