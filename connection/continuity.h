// Keeps a tunnel that is meant to be on carrying: it watches the tunnel, and where the tunnel can
// be changed without a prompt it renews it at the day's turn and when it stalls. No lock of its
// own: every call but ask and renewing comes under the bridge's lock, as the Client's do.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "connection/client.h"
#include "connection/watch.h"
#include "tunnel/tunnel.h"

namespace qm {

// What the page is told of the tunnel.
// Due: it carries, on a place past its day that its server keeps only while in use until the day
// ends, where only the person's click can renew it: it must be renewed today, while the tunnel
// still carries the requests a renewal makes.
enum class TunnelCondition { Off, Carrying, Renewing, Stalled, Blocked, Due };
const char* conditionName(TunnelCondition condition);

class Continuity {
public:
    struct Seams {
        // One question to the tunnel server's own resolver, through the tunnel; true when it
        // was answered. Blocks a few seconds at most.
        std::function<bool()> askThroughTunnel;
        std::function<std::chrono::system_clock::time_point()> now = [] {
            return std::chrono::system_clock::now();
        };
        std::function<Watch::Clock::time_point()> steady = [] { return Watch::Clock::now(); };
        // How long after 00:00 UTC this computer renews for the new day, drawn once a day: spread
        // over the first hour, so that a service's clients do not all come at the same second.
        std::function<std::chrono::seconds()> dayTurnDelay = randomDayTurnDelay;
    };
    enum class Next { Rest, Ask, Renew, Standby };

    Continuity(Client& client, Tunnel& tunnel, Seams seams);

    // The person turned the tunnel on or off: what was heard and tried before no longer counts.
    void reset();
    // What is due now: nothing, a question through the tunnel, a renewal, or a standby place to
    // make sure of.
    Next next();
    // The question itself, made without the lock.
    bool ask() const;
    void heard(bool answered);
    // Renews now. A failure is kept (lastFailure) and tried again later, sooner or later by how
    // often it failed; it is never thrown, as no one waits for it.
    void renew();
    // Makes sure a standby place is held while the tunnel carries, so that a renewal after its
    // server is gone needs no request; looked at again every few minutes. Never throws.
    void standby();
    // Keeps what the tunnel's block lets through of the computer's own networks in step with the
    // switch and with the networks as they change (a new Wi-Fi, a cable plugged in); each round,
    // under the lock. A failure is tried again a minute later, not every round, as each try may
    // ask polkit; it is never thrown.
    void followLocalNetwork();
    // Read afresh from the tunnel each time, with what the watch has heard.
    TunnelCondition condition();
    // Any thread: whether a renewal is under way (it holds the lock meanwhile).
    bool renewing() const { return renewing_.load(); }
    const std::string& lastFailure() const { return lastFailure_; }
    // Any thread: renewals ended so far (each leaves lastFailure), and resets so far; whoever
    // tells the person of renewals and drops compares them between looks.
    unsigned renewals() const { return renewals_.load(); }
    unsigned resets() const { return resets_.load(); }

    static std::chrono::seconds randomDayTurnDelay();

private:
    bool meantOn();
    bool dayTurnDue();

    Client& client_;
    Tunnel& tunnel_;
    Seams seams_;
    Watch watch_;
    std::atomic<bool> renewing_{false};
    std::atomic<unsigned> renewals_{0};
    std::atomic<unsigned> resets_{0};
    // Renewals since the tunnel last answered: each waits longer before the next, so that a
    // service whose servers are all down is not asked for a grant every half minute all day.
    int renewalsUnanswered_ = 0;
    Watch::Clock::time_point retryAt_{};
    Watch::Clock::time_point standbyAt_{};
    std::string delayDay_;  // the day delay_ was drawn for
    std::chrono::seconds delay_{0};
    std::string lastFailure_;
    Watch::Clock::time_point localRetryAt_{};
};

}  // namespace qm
