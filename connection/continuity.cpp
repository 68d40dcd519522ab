#include "connection/continuity.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "base/utc_today.h"
#include "keys/random.h"

namespace qm {

namespace {

constexpr std::chrono::seconds kFirstRetry{30};
constexpr std::chrono::seconds kLongestRetry{600};
constexpr std::chrono::seconds kHour{3600};
// How often a held standby is looked at (no request while it is good), and how long after a
// service had none to give it is asked again.
constexpr std::chrono::seconds kStandbyEvery{600};
constexpr std::chrono::seconds kLocalNetworkRetry{60};

}  // namespace

const char* conditionName(TunnelCondition condition) {
    switch (condition) {
        case TunnelCondition::Carrying:
            return "carrying";
        case TunnelCondition::Renewing:
            return "renewing";
        case TunnelCondition::Stalled:
            return "stalled";
        case TunnelCondition::Blocked:
            return "blocked";
        case TunnelCondition::Due:
            return "due";
        case TunnelCondition::Off:
            break;
    }
    return "off";
}

std::chrono::seconds Continuity::randomDayTurnDelay() {
    std::uint32_t draw = 0;
    randomBytes(&draw, sizeof draw);
    return std::chrono::seconds(draw % kHour.count());
}

Continuity::Continuity(Client& client, Tunnel& tunnel, Seams seams)
    : client_(client), tunnel_(tunnel), seams_(std::move(seams)) {}

// A WireGuard tunnel that is up on its link; one whose link is gone under its block waits for
// the person's click, as they may be away from the network on purpose.
bool Continuity::meantOn() {
    return tunnel_.usesWireGuard() && tunnel_.isUp() && !tunnel_.cutOff();
}

bool Continuity::dayTurnDue() {
    const auto now = seams_.now();
    const std::string today = utcDayOf(now);
    const std::string keyDay = client_.keyDay();
    if (keyDay.empty() || keyDay >= today) return false;
    if (delayDay_ != today) {
        delayDay_ = today;
        delay_ = seams_.dayTurnDelay();
    }
    return now - std::chrono::floor<std::chrono::days>(now) >= delay_;
}

void Continuity::reset() {
    watch_.stop();
    renewalsUnanswered_ = 0;
    retryAt_ = {};
    standbyAt_ = {};
    lastFailure_.clear();
    ++resets_;
}

Continuity::Next Continuity::next() {
    if (!meantOn()) {
        watch_.stop();
        return Next::Rest;
    }
    const auto now = seams_.steady();
    if (!watch_.watching()) watch_.start(now);
    if (tunnel_.renewsQuietly() && now >= retryAt_ && (watch_.stalled() || dayTurnDue())) {
        return Next::Renew;
    }
    if (watch_.due(now)) return Next::Ask;
    // Also where a renewal takes the person's click: the click then needs no request either.
    if (watch_.carries() && now >= standbyAt_) return Next::Standby;
    return Next::Rest;
}

bool Continuity::ask() const { return seams_.askThroughTunnel && seams_.askThroughTunnel(); }

void Continuity::heard(bool answered) {
    watch_.heard(answered, seams_.steady());
    if (answered) renewalsUnanswered_ = 0;
}

void Continuity::renew() {
    renewing_.store(true);
    try {
        client_.renew();
        lastFailure_.clear();
    } catch (const std::exception& error) {
        lastFailure_ = error.what();
    }
    const auto now = seams_.steady();
    // Whatever came of it, the tunnel now running is watched afresh, and has its own standby.
    watch_.start(now);
    standbyAt_ = now;
    const int doublings = std::min(renewalsUnanswered_++, 5);
    retryAt_ = now + std::min(kFirstRetry * (1 << doublings), kLongestRetry);
    ++renewals_;
    renewing_.store(false);
}

void Continuity::standby() {
    try {
        client_.holdStandby();
    } catch (const std::exception&) {
        // None this time: the tunnel carries all the same, and it is asked again later.
    }
    standbyAt_ = seams_.steady() + kStandbyEvery;
}

void Continuity::followLocalNetwork() {
    if (!tunnel_.offersLocalNetwork() || !tunnel_.isUp()) return;
    const auto now = seams_.steady();
    if (now < localRetryAt_) return;
    try {
        tunnel_.letLocalNetwork(client_.localNetwork());
    } catch (const std::exception&) {
        localRetryAt_ = now + kLocalNetworkRetry;
    }
}

TunnelCondition Continuity::condition() {
    if (renewing()) return TunnelCondition::Renewing;
    if (!tunnel_.isUp()) return TunnelCondition::Off;
    if (tunnel_.cutOff()) return TunnelCondition::Blocked;
    // A place past its bound is gone from its server, whatever the watch has heard so far.
    if (watch_.stalled() || client_.pastBound()) return TunnelCondition::Stalled;
    if (!tunnel_.renewsQuietly() && client_.pastDay()) return TunnelCondition::Due;
    return TunnelCondition::Carrying;
}

}  // namespace qm
