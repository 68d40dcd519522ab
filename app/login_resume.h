// At login, the tunnel the person left on comes back by itself wherever that asks them nothing:
// on Linux the tunnel helper's polkit rule lets the active session put it up without a prompt;
// where the tunnel is already up (Windows' tunnel service outlives the session) it is only
// watched, and where putting it up would prompt it is left for the person's click. The network
// often comes a little after the login, so a failed try is made again after each of the waits.
#pragma once

#include <atomic>
#include <chrono>
#include <vector>

#include "app/page_functions.h"
#include "connection/continuity_loop.h"

namespace qm {

// The waits before the second, third and fourth tries.
extern const std::vector<std::chrono::milliseconds> kLoginRetryWaits;

// Runs on a thread of its own; returns within a quarter of a second of stop turning true, and
// at once when the lock is closed. The last failure stays in session.loginFailure for the page.
void resumeAtLogin(const std::atomic<bool>& stop, const UnderLock& underLock, Session& session,
                   const std::vector<std::chrono::milliseconds>& waits = kLoginRetryWaits);

}  // namespace qm
