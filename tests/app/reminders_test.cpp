#include "app/reminders.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "state/app_folder.h"
#include "tests/support/scratch_folder.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// The lines of a check, with a put-back that counts how often it ran.
Due taking(std::vector<std::string> lines, std::atomic<int>* putBacks = nullptr) {
    return {std::move(lines), [putBacks] {
                if (putBacks != nullptr) ++*putBacks;
            }};
}

// Runs the loop on its own thread with the given companion and records what it delivers; the
// window shows each delivery unless told to lose them or to refuse the hand-over.
struct Loop {
    std::atomic<bool> stop{false};
    std::atomic<bool> pageReady{false};
    BridgeMutex mutex;
    Deliveries deliveries;
    std::mutex seen;
    std::vector<std::string> scripts;
    std::atomic<int> checks{0};
    TakeDue takeDue = [](std::int64_t) { return Due{}; };
    enum class Window { shows, loses, refuses } window = Window::shows;
    std::thread thread;

    void start() {
        thread = std::thread([this] {
            reminderLoop(
                stop, pageReady, mutex, deliveries,
                [this](std::int64_t now) {
                    ++checks;
                    return takeDue(now);
                },
                [this](std::string script, const std::function<void()>& shown) {
                    if (window == Window::refuses) throw std::runtime_error("no window");
                    const std::lock_guard guard(seen);
                    scripts.push_back(std::move(script));
                    if (window == Window::shows) shown();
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
        return taking({"Reminder: call Sam", "Reminder: water the plants"});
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
        loop.takeDue = [fails](std::int64_t) -> Due {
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

TEST(Reminders, ADeliveryTheWindowNeverRanGoesBackAndAShownOneDoesNot) {
    for (const auto window : {Loop::Window::shows, Loop::Window::loses, Loop::Window::refuses}) {
        Loop loop;
        std::atomic<int> putBacks{0};
        std::atomic<int> taken{0};
        loop.takeDue = [&](std::int64_t) {
            return ++taken == 1 ? taking({"Reminder: call Sam"}, &putBacks) : Due{};
        };
        loop.window = window;
        loop.pageReady = true;
        loop.start();
        loop.waitForChecks(1);
        loop.end();
        // A hand-over that fails puts the reminder back at once; one the window has but never
        // runs (it closed first) is put back when the window has gone.
        EXPECT_EQ(putBacks.load(), window == Loop::Window::refuses ? 1 : 0);
        EXPECT_EQ(loop.deliveries.empty(), window != Loop::Window::loses);
        loop.deliveries.putBackAll();
        EXPECT_EQ(putBacks.load(), window == Loop::Window::shows ? 0 : 1);
        EXPECT_TRUE(loop.deliveries.empty());
    }
}

// The companion's own book, in a scratch program folder.
struct BookFixture : ::testing::Test {
    test::ScratchFolder scratch;
    Bead bead{appFolder() / "companion"};
    Companion companion{bead};
    static constexpr std::int64_t kNow = 1'780'000'000'000;

    void add(std::int64_t due, const std::string& text) {
        Book book = companion.load();
        book.addReminder(due, text);
        companion.store(book);
    }
    std::vector<std::pair<std::int32_t, std::string>> reminders() const {
        std::vector<std::pair<std::int32_t, std::string>> all;
        for (const auto& r : companion.load().reminders) all.emplace_back(r.number, r.text);
        return all;
    }
};

TEST_F(BookFixture, TakenRemindersGoBackWithTheirNumbersAheadOfTheRest) {
    add(kNow - 1000, "call Sam");
    add(kNow + 60'000, "stretch");
    add(kNow - 5000, "water the plants");
    const Due due = takeDueReminders(companion, kNow);
    EXPECT_EQ(due.lines, (std::vector<std::string>{"Reminder: water the plants", "Reminder: call Sam"}));
    EXPECT_EQ(reminders(), (std::vector<std::pair<std::int32_t, std::string>>{{2, "stretch"}}));
    add(kNow + 90'000, "sleep");  // the book changes meanwhile

    due.putBack();
    EXPECT_EQ(reminders(), (std::vector<std::pair<std::int32_t, std::string>>{
                               {1, "call Sam"}, {3, "water the plants"}, {2, "stretch"}, {4, "sleep"}}));
    // Due as they were: the next check hands them out again, once.
    EXPECT_EQ(takeDueReminders(companion, kNow).lines, due.lines);
    EXPECT_TRUE(takeDueReminders(companion, kNow).lines.empty());
}

TEST_F(BookFixture, NothingDueTakesNothingAndAForgottenBookStaysForgotten) {
    add(kNow + 1000, "later");
    const Due nothing = takeDueReminders(companion, kNow);
    EXPECT_TRUE(nothing.lines.empty());
    EXPECT_FALSE(nothing.putBack);

    add(kNow - 1000, "call Sam");
    const Due due = takeDueReminders(companion, kNow);
    ASSERT_EQ(due.lines.size(), 1u);
    companion.forget();  // walked away before the put-back
    add(kNow + 5000, "new life");
    due.putBack();
    EXPECT_EQ(reminders(), (std::vector<std::pair<std::int32_t, std::string>>{{1, "new life"}}));
}

}  // namespace
}  // namespace qm
