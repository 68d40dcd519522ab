#include "app/login_resume.h"

#include <exception>
#include <thread>

#include "base/errors.h"

namespace qm {

using namespace std::chrono_literals;

const std::vector<std::chrono::milliseconds> kLoginRetryWaits{10s, 20s, 40s};

namespace {

// One try under the lock; true when nothing is left to try.
bool tryOnce(Session& s) {
    // Turned off since, already up (by the person, or kept by the system), or not quietly
    // possible: the program leaves it as it is.
    if (!s.client.tunnelMeantOn() || !s.tunnel.missing().empty() || s.tunnel.isUp() ||
        !s.tunnel.renewsQuietly()) {
        s.loginFailure.clear();
        return true;
    }
    try {
        s.client.connect();
        s.continuity.reset();
        s.loginFailure.clear();
        return true;
    } catch (const servers::NotYet&) {
        s.loginFailure = "the tunnel's server is not switched on yet";
    } catch (const std::exception& error) {
        s.loginFailure = error.what();
    }
    return false;
}

// False when stopped meanwhile.
bool rest(const std::atomic<bool>& stop, std::chrono::milliseconds wait) {
    for (auto left = wait; left > 0ms && !stop.load(); left -= 250ms) {
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(250ms)));
    }
    return !stop.load();
}

}  // namespace

void resumeAtLogin(const std::atomic<bool>& stop, const UnderLock& underLock, Session& session,
                   const std::vector<std::chrono::milliseconds>& waits) {
    bool finished = false;
    const auto attempt = [&] { return underLock([&] { finished = tryOnce(session); }); };
    if (stop.load() || !attempt() || finished) return;
    for (const auto wait : waits) {
        if (!rest(stop, wait) || !attempt() || finished) return;
    }
}

}  // namespace qm
