// A one-off clean-up step for the end of a scope, however the scope ends: for what has no type of
// its own to clean up after it.
#pragma once

#include <utility>

namespace qm {

template <class Step>
class OnScopeExit {
public:
    explicit OnScopeExit(Step step) : step_(std::move(step)) {}
    // A step that fails here is let go: the scope may already be unwinding from the failure that
    // matters, and a second exception would end the program. Call now() where its failure counts.
    ~OnScopeExit() {
        if (!armed_) return;
        armed_ = false;
        try {
            step_();
        } catch (...) {
        }
    }
    OnScopeExit(const OnScopeExit&) = delete;
    OnScopeExit& operator=(const OnScopeExit&) = delete;

    // Takes the step at once, so that a failure of it reaches the caller; it is not taken again.
    void now() {
        if (!armed_) return;
        armed_ = false;
        step_();
    }
    // The step is not needed after all.
    void dismiss() { armed_ = false; }

private:
    Step step_;
    bool armed_ = true;
};

}  // namespace qm
