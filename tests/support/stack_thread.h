// Work run on a thread of a chosen stack size, the way the program runs its page functions.
#pragma once

#include <cstddef>
#include <functional>

namespace qm::test {

// Runs work on a new thread whose stack is stackBytes, waits for it, and answers the deepest
// stack use seen while it ran, in bytes (to a few hundred bytes). A stack that is too small
// ends the process, as it would in the program.
std::size_t runOnStack(std::size_t stackBytes, const std::function<void()>& work);

}  // namespace qm::test
