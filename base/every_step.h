// Undoing is done in full: every step runs whatever the earlier ones threw, and the first
// failure is the one reported, so that nothing is left behind quietly and nothing is hidden.
#pragma once

#include <exception>

namespace qm {

template <class... Steps>
void everyStep(Steps... steps) {
    std::exception_ptr first;
    const auto attempt = [&first](auto& step) {
        try {
            step();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    (attempt(steps), ...);
    if (first) std::rethrow_exception(first);
}

}  // namespace qm
