// Reminder delivery: a thread that, once the page has loaded, takes the due reminders every five
// seconds and hands them to the window's thread, which raises the window and calls window.qmDue.
// Reminders taken from the book stay on record until the window has shown them; those it never
// shows go back into the book.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "companion/companion.h"

namespace qm {

// What one check took out of the book: the lines for the page, and how to put them back.
struct Due {
    std::vector<std::string> lines;
    std::function<void()> putBack;  // under bridgeMutex; may throw
};

// The due reminders at now (milliseconds since 1970-01-01 UTC), taken out of the book.
using TakeDue = std::function<Due(std::int64_t now)>;
// Hands the delivery script to the window's thread, which calls shown once it has run it there.
using Deliver = std::function<void(std::string script, std::function<void()> shown)>;

// Taken reminders on their way to the page. Any thread.
class Deliveries {
public:
    using Id = std::uint64_t;
    Id add(std::function<void()> putBack);
    void shown(Id id);
    // Puts one taken batch, or every one not shown, back into the book; the caller holds
    // bridgeMutex, and a batch that cannot be put back is dropped.
    void putBack(Id id);
    void putBackAll();
    bool empty() const;

private:
    mutable std::mutex mutex_;
    std::map<Id, std::function<void()>> waiting_;
    Id next_ = 0;
};

// Returns within a quarter of a second of stop turning true (or after the check it is in), and
// at once when it finds bridgeMutex closed. Batches still on their way are left in deliveries.
void reminderLoop(const std::atomic<bool>& stop, const std::atomic<bool>& pageReady,
                  BridgeMutex& bridgeMutex, Deliveries& deliveries, const TakeDue& takeDue,
                  const Deliver& deliver);

// Companion::takeDue, keeping the taken reminders so that they can be put back. The book is read
// once when nothing is due. Putting back leaves a book alone that was forgotten since (its
// numbering started again) or that cannot be read.
Due takeDueReminders(Companion& companion, std::int64_t now);

// The system clock in whole milliseconds since 1970-01-01 UTC.
std::int64_t nowMilliseconds();

}  // namespace qm
