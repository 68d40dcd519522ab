#include "app/reminders.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "app/answers.h"

namespace qm {

std::int64_t nowMilliseconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 1000000;
}

Deliveries::Id Deliveries::add(std::function<void()> putBack) {
    const std::lock_guard guard(mutex_);
    waiting_.emplace(++next_, std::move(putBack));
    return next_;
}

void Deliveries::shown(Id id) {
    const std::lock_guard guard(mutex_);
    waiting_.erase(id);
}

void Deliveries::putBack(Id id) {
    std::function<void()> back;
    {
        const std::lock_guard guard(mutex_);
        const auto found = waiting_.find(id);
        if (found == waiting_.end()) return;
        back = std::move(found->second);
        waiting_.erase(found);
    }
    try {
        back();
    } catch (const std::exception&) {
        // The book could not be written; nothing else can be done with them.
    }
}

void Deliveries::putBackAll() {
    std::vector<Id> ids;
    {
        const std::lock_guard guard(mutex_);
        for (const auto& [id, back] : waiting_) ids.push_back(id);
    }
    for (const Id id : ids) putBack(id);
}

bool Deliveries::empty() const {
    const std::lock_guard guard(mutex_);
    return waiting_.empty();
}

namespace {

// One check under the lock; nothing when the lock is closed.
bool check(BridgeMutex& bridgeMutex, const TakeDue& takeDue, Due& due) {
    if (!bridgeMutex.lockUnlessClosed()) return false;
    const std::lock_guard hold(bridgeMutex, std::adopt_lock);
    try {
        due = takeDue(nowMilliseconds());
    } catch (const std::exception&) {
        // The reminders stay in the stored book and come due again next time.
        due = {};
    }
    return true;
}

}  // namespace

void reminderLoop(const std::atomic<bool>& stop, const std::atomic<bool>& pageReady,
                  BridgeMutex& bridgeMutex, Deliveries& deliveries, const TakeDue& takeDue,
                  const Deliver& deliver) {
    using namespace std::chrono_literals;
    while (!stop.load()) {
        if (pageReady.load()) {
            Due due;
            // Closed: the window is going away, and so is whatever a delivery would reach.
            if (!check(bridgeMutex, takeDue, due)) return;
            if (!due.lines.empty()) {
                const auto id = deliveries.add(std::move(due.putBack));
                try {
                    deliver(dueScript(due.lines), [&deliveries, id] { deliveries.shown(id); });
                } catch (const std::exception&) {
                    // Never handed over: back into the book, to come due at the next check.
                    if (bridgeMutex.lockUnlessClosed()) {
                        const std::lock_guard hold(bridgeMutex, std::adopt_lock);
                        deliveries.putBack(id);
                    }
                }
            }
        }
        for (int nap = 0; nap < 20 && !stop.load(); ++nap) std::this_thread::sleep_for(250ms);
    }
}

Due takeDueReminders(Companion& companion, std::int64_t now) {
    Book before = companion.load();
    std::vector<Reminder> taken;
    for (const auto& reminder : before.reminders) {
        if (reminder.due <= now) taken.push_back(reminder);
    }
    if (taken.empty()) return {};
    Due due{companion.takeDue(now), {}};
    due.putBack = [&companion, taken = std::move(taken), numbering = before.next] {
        Book book = companion.load();
        // Forgotten since, or unreadable: what the user deleted stays deleted, and a book that
        // cannot be read is not replaced by these few lines.
        if (book.next < numbering) return;
        // Ahead of the others, in their own order: they were due first.
        auto& reminders = book.reminders;
        std::ptrdiff_t at = 0;
        for (const auto& reminder : taken) {
            if (reminders.size() >= kMaxReminders) break;
            const bool there = std::any_of(reminders.begin(), reminders.end(),
                                           [&](const Reminder& r) { return r.number == reminder.number; });
            if (!there) reminders.insert(reminders.begin() + at++, reminder);
        }
        companion.store(book);
    };
    return due;
}

}  // namespace qm
