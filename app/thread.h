// Threads whose stack size the program chooses. Page functions run the companion's regular
// expressions, which recurse about once per input byte, so their threads get far more stack than
// a default thread may have.
#pragma once

#include <cstddef>
#include <functional>

namespace qm {

// Starts a thread that runs work and ends; nobody waits for it. work must not throw (anything
// that escapes is swallowed). Throws std::system_error when the system gives no thread.
void startDetachedThread(std::size_t stackBytes, std::function<void()> work);

}  // namespace qm
