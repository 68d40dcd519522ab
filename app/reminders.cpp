#include "app/reminders.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "app/answers.h"

namespace qm {

std::int64_t nowMilliseconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 1000000;
}

void reminderLoop(const std::atomic<bool>& stop, const std::atomic<bool>& pageReady,
                  BridgeMutex& bridgeMutex, const TakeDue& takeDue, const Deliver& deliver) {
    using namespace std::chrono_literals;
    while (!stop.load()) {
        if (pageReady.load()) {
            std::vector<std::string> lines;
            // Closed: the window is going away, and so is whatever a delivery would reach.
            if (!bridgeMutex.lockUnlessClosed()) return;
            {
                const std::lock_guard hold(bridgeMutex, std::adopt_lock);
                try {
                    lines = takeDue(nowMilliseconds());
                } catch (const std::exception&) {
                    // The reminders stay in the stored book and come due again next time.
                    lines.clear();
                }
            }
            if (!lines.empty()) {
                try {
                    deliver(dueScript(lines));
                } catch (const std::exception&) {
                    // Nothing to show it with; the page asks for the counts again anyway.
                }
            }
        }
        for (int nap = 0; nap < 20 && !stop.load(); ++nap) std::this_thread::sleep_for(250ms);
    }
}

}  // namespace qm
