#include "connection/continuity_loop.h"

#include <chrono>
#include <exception>
#include <thread>

namespace qm {

namespace {

// One step under the lock; false when the lock is closed.
bool locked(const UnderLock& underLock, const std::function<void()>& step) {
    return underLock([&step] {
        try {
            step();
        } catch (const std::exception&) {
            // The tunnel could not be asked this time; the next round asks again.
        }
    });
}

}  // namespace

void continuityLoop(const std::atomic<bool>& stop, const UnderLock& underLock,
                    Continuity& continuity) {
    using namespace std::chrono_literals;
    while (!stop.load()) {
        Continuity::Next next = Continuity::Next::Rest;
        if (!locked(underLock, [&] {
                next = continuity.next();
                continuity.followLocalNetwork();
            })) {
            return;
        }
        if (next == Continuity::Next::Renew) {
            if (!locked(underLock, [&] { continuity.renew(); })) return;
        } else if (next == Continuity::Next::Standby) {
            if (!locked(underLock, [&] { continuity.standby(); })) return;
        } else if (next == Continuity::Next::Ask) {
            const bool answered = continuity.ask();
            if (!locked(underLock, [&] { continuity.heard(answered); })) return;
        }
        for (int nap = 0; nap < 8 && !stop.load(); ++nap) std::this_thread::sleep_for(250ms);
    }
}

}  // namespace qm
