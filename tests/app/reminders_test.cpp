#include "app/reminders.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace qm {
namespace {

using namespace std::chrono_literals;

// Runs the loop on its own thread with the given companion and records what it delivers.
struct Loop {
    std::atomic<bool> stop{false};
    std::atomic<bool> pageReady{false};
    BridgeMutex mutex;
    std::mutex seen;
    std::vector<std::string> scripts;
    std::atomic<int> checks{0};
    TakeDue takeDue = [](std::int64_t) { return std::vector<std::string>{}; };
    std::thread thread;

    void start() {
        thread = std::thread([this] {
            reminderLoop(
                stop, pageReady, mutex,
                [this](std::int64_t now) {
                    ++checks;
                    return takeDue(now);
                },
                [this](std::string script) {
                    const std::lock_guard guard(seen);
                    scripts.push_back(std::move(script));
                });
        });
    }
    void waitForChecks(int count) {
        while (checks.load() < count) std::this_thread::sleep_for(1ms);
    }
    void end() {
        stop = true;
        thread.join();
    }
};

TEST(Reminders, NothingIsCheckedBeforeThePageHasLoaded) {
    Loop loop;
    loop.start();
    std::this_thread::sleep_for(300ms);
    loop.end();
    EXPECT_EQ(loop.checks.load(), 0);
}

TEST(Reminders, DueLinesReachThePageInOneCall) {
    Loop loop;
    std::int64_t asked = 0;
    loop.takeDue = [&](std::int64_t now) {
        asked = now;
        return std::vector<std::string>{"Reminder: call Sam", "Reminder: water the plants"};
    };
    loop.pageReady = true;
    const std::int64_t before = nowMilliseconds();
    loop.start();
    loop.waitForChecks(1);
    loop.end();
    EXPECT_GE(asked, before);
    EXPECT_LE(asked, nowMilliseconds());
    ASSERT_EQ(loop.scripts.size(), 1u);
    EXPECT_EQ(loop.scripts[0],
              R"(window.qmDue(["Reminder: call Sam","Reminder: water the plants"]))");
}

TEST(Reminders, NothingDueOrAFailedCheckDeliversNothing) {
    for (const bool fails : {false, true}) {
        Loop loop;
        loop.takeDue = [fails](std::int64_t) -> std::vector<std::string> {
            if (fails) throw std::runtime_error("could not write companion");
            return {};
        };
        loop.pageReady = true;
        loop.start();
        loop.waitForChecks(1);
        loop.end();
        EXPECT_TRUE(loop.scripts.empty());
    }
}

TEST(Reminders, AChecksWaitsForTheLockAndGivesUpWhenItCloses) {
    Loop loop;
    loop.pageReady = true;
    loop.mutex.lock();  // a page function is working
    loop.start();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(loop.checks.load(), 0);
    loop.mutex.unlock();
    loop.waitForChecks(1);
    loop.end();

    // The window is closing and the lock is closed: the loop ends without checking again.
    Loop closing;
    closing.pageReady = true;
    closing.mutex.lock();
    closing.start();
    closing.mutex.close();
    closing.thread.join();
    EXPECT_EQ(closing.checks.load(), 0);
}

}  // namespace
}  // namespace qm
