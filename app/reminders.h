// Reminder delivery: a thread that, once the page has loaded, takes the due reminders every five
// seconds and hands them to the window's thread, which raises the window and calls window.qmDue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/bridge.h"

namespace qm {

// The due lines at now (milliseconds since 1970-01-01 UTC), taken out of the book.
using TakeDue = std::function<std::vector<std::string>(std::int64_t now)>;
// Hands the delivery script to the window's thread.
using Deliver = std::function<void(std::string script)>;

// Returns within a quarter of a second of stop turning true (or after the check it is in), and
// at once when it finds bridgeMutex closed.
void reminderLoop(const std::atomic<bool>& stop, const std::atomic<bool>& pageReady,
                  BridgeMutex& bridgeMutex, const TakeDue& takeDue, const Deliver& deliver);

// The system clock in whole milliseconds since 1970-01-01 UTC.
std::int64_t nowMilliseconds();

}  // namespace qm
