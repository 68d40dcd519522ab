// The clean-up step runs exactly once on every way out of its scope, and a failure of it reaches
// the caller only where the caller asked for it with now().
#include "base/on_scope_exit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qm {
namespace {

TEST(OnScopeExit, RunsOnceOnEveryWayOut) {
    int runs = 0;
    { const OnScopeExit step([&runs] { ++runs; }); }
    EXPECT_EQ(runs, 1) << "a scope left normally";

    runs = 0;
    EXPECT_THROW(
        {
            const OnScopeExit step([&runs] { ++runs; });
            throw std::runtime_error("the failure that matters");
        },
        std::runtime_error);
    EXPECT_EQ(runs, 1) << "a scope left by an exception";

    runs = 0;
    {
        OnScopeExit step([&runs] { ++runs; });
        step.now();
        EXPECT_EQ(runs, 1);
    }
    EXPECT_EQ(runs, 1) << "taken early, it is not taken again";

    runs = 0;
    {
        OnScopeExit step([&runs] { ++runs; });
        step.dismiss();
    }
    EXPECT_EQ(runs, 0);
}

TEST(OnScopeExit, AFailingStepReachesOnlyTheCallerWhoAsked) {
    const auto failing = [] { throw std::runtime_error("could not clean up"); };
    // Unwinding from one failure, a second one is let go rather than ending the program.
    EXPECT_THROW(
        {
            const OnScopeExit step(failing);
            throw std::logic_error("the failure that matters");
        },
        std::logic_error);
    EXPECT_NO_THROW({ const OnScopeExit step(failing); });
    OnScopeExit step(failing);
    EXPECT_THROW(step.now(), std::runtime_error);
}

}  // namespace
}  // namespace qm
