// The thread that keeps the tunnel carrying: every two seconds it asks, under the caller's lock,
// what is due, and keeps the local network let through in step; a question through the tunnel
// is asked without the lock (it may wait a few seconds), and a renewal runs under it, like every
// other use of the Client.
#pragma once

#include <atomic>
#include <functional>

#include "connection/continuity.h"

namespace qm {

// Runs the step under the lock the Client is used under; false, without running it, once that
// lock is closed for good.
using UnderLock = std::function<bool(const std::function<void()>& step)>;

// Returns within a quarter of a second of stop turning true (or after the step it is in), and at
// once when underLock finds the lock closed.
void continuityLoop(const std::atomic<bool>& stop, const UnderLock& underLock,
                    Continuity& continuity);

}  // namespace qm
