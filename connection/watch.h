// When to ask whether the tunnel carries anything, and what the answers so far say. It keeps
// only times and counts; the asking itself is done by whoever holds it, without a lock, so that
// it never holds back the page.
#pragma once

#include <chrono>

namespace qm {

class Watch {
public:
    using Clock = std::chrono::steady_clock;
    // A question every 10 s while all is well: with one more soon after a miss (each waits 4.5 s
    // at most), a tunnel that carries nothing is known within 21 s at worst, well inside the 90 s
    // a person waits before calling it broken, and a move onto a standby place that follows
    // still carries again within 30 s of the stall.
    static constexpr std::chrono::seconds kEvery{10};
    static constexpr std::chrono::seconds kAgain{2};
    // Misses in a row that make it stalled: one lost question is not a dead tunnel.
    static constexpr int kMisses = 2;

    // The tunnel came up (or was renewed): what was heard before no longer counts; the first
    // question is due at once.
    void start(Clock::time_point now);
    void stop();
    bool watching() const { return watching_; }
    bool due(Clock::time_point now) const { return watching_ && now >= next_; }
    void heard(bool answered, Clock::time_point now);
    // Asked kMisses times in a row and never answered.
    bool stalled() const { return watching_ && misses_ >= kMisses; }
    // The latest question since the start was answered.
    bool carries() const { return watching_ && answered_; }

private:
    bool watching_ = false;
    int misses_ = 0;
    bool answered_ = false;
    Clock::time_point next_{};
};

}  // namespace qm
