#include "app/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "app/answers.h"
#include "servers/errors.h"

namespace qm {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Records every answer the bridge gives, as the page would receive them.
class Page {
public:
    Bridge::Resolve resolver() {
        return [this](const std::string& id, const std::string& answer) {
            const std::lock_guard guard(mutex_);
            answers_.emplace(id, answer);
            ++given_;
            changed_.notify_all();
        };
    }
    // Waits for count answers in all; a liveness wait, not a measurement of speed.
    bool waitFor(std::size_t count) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, 120s, [&] { return given_ >= count; });
    }
    std::multimap<std::string, std::string> answers() {
        const std::lock_guard guard(mutex_);
        return answers_;
    }
    std::size_t given() {
        const std::lock_guard guard(mutex_);
        return given_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<std::string, std::string> answers_;
    std::size_t given_ = 0;
};

// A latch the test opens by hand.
class Latch {
public:
    void open() {
        {
            const std::lock_guard guard(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST(Bridge, ThousandsOfCallsAreEachAnsweredOnceAndLockedOnesRunOneAtATime) {
    Page page;
    Bridge bridge(page.resolver());
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::atomic<int> unlockedRuns{0};

    const Bridge::Body locked = [&](const std::string& request) {
        const int now = ++inside;
        int most = mostInside.load();
        while (now > most && !mostInside.compare_exchange_weak(most, now)) {
        }
        std::this_thread::yield();
        json answer;  // built out of order on purpose
        answer["zeta"] = firstString(request);
        answer["ok"] = true;
        answer["alpha"] = json::array({1, 2});
        --inside;
        return answer;
    };
    const Bridge::Body unlocked = [&](const std::string& request) {
        ++unlockedRuns;
        return json{{"say", firstString(request) + "\xff"}, {"ok", true}};
    };

    constexpr int kCallers = 8;
    constexpr int kPerCaller = 400;
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int i = 0; i < kPerCaller; ++i) {
                const std::string id = std::to_string(c) + "-" + std::to_string(i);
                const std::string request = writeAnswer(json::array({id}));
                if (i % 4 == 3) {
                    bridge.callUnlocked(id, request, unlocked, json{{"ok", false}});
                } else {
                    bridge.callLocked(id, request, locked);
                }
            }
        });
    }
    for (auto& caller : callers) caller.join();
    ASSERT_TRUE(page.waitFor(kCallers * kPerCaller));
    EXPECT_TRUE(bridge.close(10s));

    const auto answers = page.answers();
    EXPECT_EQ(answers.size(), std::size_t{kCallers * kPerCaller});
    for (int c = 0; c < kCallers; ++c) {
        for (int i = 0; i < kPerCaller; ++i) {
            const std::string id = std::to_string(c) + "-" + std::to_string(i);
            ASSERT_EQ(answers.count(id), 1u) << id;
            const std::string expected = i % 4 == 3
                                             ? R"({"ok":true,"say":")" + id + "\xef\xbf\xbd\"}"
                                             : R"({"alpha":[1,2],"ok":true,"zeta":")" + id + "\"}";
            EXPECT_EQ(answers.find(id)->second, expected);
        }
    }
    EXPECT_EQ(mostInside.load(), 1);
    EXPECT_EQ(unlockedRuns.load(), kCallers * kPerCaller / 4);
    EXPECT_EQ(runningPageCalls(), 0);
}

TEST(Bridge, TheLockedEnvelopeTurnsFailuresIntoErrorObjects) {
    const struct {
        std::string request;
        Bridge::Body body;
        std::string answer;
    } cases[] = {
        {"[]", [](const std::string&) -> json { throw servers::NotYet(); },
         R"({"notYet":true,"ok":false})"},
        {"[]", [](const std::string&) -> json { throw servers::Refused("the service is busy"); },
         R"({"error":"the service is busy","ok":false})"},
        {"[]", [](const std::string&) -> json { throw std::runtime_error("could not write bead"); },
         R"({"error":"could not write bead","ok":false})"},
        {"[]", [](const std::string&) -> json { throw std::runtime_error("bad \xff byte"); },
         "{\"error\":\"bad \xef\xbf\xbd byte\",\"ok\":false}"},
        {"[]", [](const std::string&) -> json { throw 42; },
         R"({"error":"something unexpected went wrong","ok":false})"},
        {"[\"key\"]", [](const std::string& r) -> json { return firstString(r) == "key"; }, "true"},
        {"[\"key\"]", [](const std::string&) -> json { return nullptr; }, "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writeAnswer(lockedEnvelope(c.body, c.request)), c.answer);
    }
    // An unparsable request is the JSON library's error, worded by it.
    const json parsed =
        lockedEnvelope([](const std::string& r) -> json { return firstBool(r); }, "[tru");
    EXPECT_EQ(parsed["ok"], false);
    EXPECT_NE(parsed["error"].get<std::string>().find("parse error"), std::string::npos);
}

TEST(Bridge, UnlockedCallsAnswerTheirFallbackOnAnyFailure) {
    Page page;
    Bridge bridge(page.resolver());
    bridge.callUnlocked(
        "1", "[]", [](const std::string&) -> json { throw std::bad_alloc(); }, json{{"ok", false}});
    bridge.callUnlocked(
        "2", "[1", [](const std::string& r) -> json { return firstString(r); },
        json{{"ok", false}});
    ASSERT_TRUE(page.waitFor(2));
    EXPECT_TRUE(bridge.close(10s));
    const auto answers = page.answers();
    EXPECT_EQ(answers.find("1")->second, R"({"ok":false})");
    EXPECT_EQ(answers.find("2")->second, R"({"ok":false})");
}

TEST(Bridge, UnlockedCallsDoNotWaitForTheLock) {
    Page page;
    Bridge bridge(page.resolver());
    Latch release;
    bridge.callLocked("holder", "[]", [&](const std::string&) -> json {
        release.wait();
        return true;
    });
    bridge.callUnlocked(
        "ask", "[]", [](const std::string&) -> json { return "answered"; }, nullptr);
    ASSERT_TRUE(page.waitFor(1));
    EXPECT_EQ(page.answers().begin()->first, "ask");
    release.open();
    ASSERT_TRUE(page.waitFor(2));
    EXPECT_TRUE(bridge.close(10s));
}

TEST(Bridge, ClosingSendsWaitersAwayAndNothingIsAnsweredAfterwards) {
    Page page;
    auto bridge = std::make_unique<Bridge>(page.resolver());
    Latch started;
    Latch release;
    std::atomic<int> waitersRun{0};
    bridge->callLocked("holder", "[]", [&](const std::string&) -> json {
        started.open();
        release.wait();
        return true;
    });
    started.wait();
    for (int i = 0; i < 50; ++i) {
        bridge->callLocked("waiter" + std::to_string(i), "[]", [&](const std::string&) -> json {
            ++waitersRun;
            return true;
        });
    }
    EXPECT_EQ(runningPageCalls(), 51);

    // The holder is still working: the bounded wait gives up, and the bridge says so.
    EXPECT_FALSE(bridge->close(50ms));
    EXPECT_FALSE(bridge->isOpen());
    bridge->callLocked("late", "[]", [&](const std::string&) -> json { return true; });
    bridge->callUnlocked(
        "late-ask", "[]", [&](const std::string&) -> json { return true; }, nullptr);
    bridge.reset();  // the window's side is gone; the holder still runs on its own thread

    release.open();
    while (runningPageCalls() != 0) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(waitersRun.load(), 0);
    EXPECT_EQ(page.given(), 0u);
}

TEST(Bridge, ClosingWaitsForAHolderThatFinishesInTime) {
    Page page;
    Bridge bridge(page.resolver());
    Latch started;
    std::atomic<bool> finished{false};
    bridge.callLocked("holder", "[]", [&](const std::string&) -> json {
        started.open();
        std::this_thread::sleep_for(100ms);
        finished = true;
        return true;
    });
    started.wait();
    EXPECT_TRUE(bridge.close(60s));
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(runningPageCalls(), 0);
}

TEST(Bridge, TheReminderSideTakesTheSameLock) {
    Page page;
    Bridge bridge(page.resolver());
    std::unique_lock reminder(bridge.mutex());
    std::atomic<bool> ran{false};
    bridge.callLocked("1", "[]", [&](const std::string&) -> json {
        ran = true;
        return true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ran.load());
    reminder.unlock();
    ASSERT_TRUE(page.waitFor(1));
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(bridge.close(10s));
}

// The companion's patterns run on these threads; std::regex recurses about once per input byte,
// so a default-sized stack overflows on the longest sentence the companion accepts (1200 bytes).
// Four times that length leaves the margin visible.
TEST(Bridge, CallThreadsHaveStackForTheLongestSentenceWithRoomToSpare) {
    Page page;
    Bridge bridge(page.resolver());
    const std::string sentence = "remember " + std::string(4 * 1200, 'a');
    bridge.callLocked("long", "[]", [&](const std::string&) -> json {
        static const std::regex remember(R"(^\s*remember\s+(?:that\s+)?(.+?)[.!]?\s*$)",
                                         std::regex::ECMAScript | std::regex::icase);
        std::smatch match;
        return std::regex_match(sentence, match, remember) && match[1].length() == 4 * 1200;
    });
    ASSERT_TRUE(page.waitFor(1));
    EXPECT_EQ(page.answers().find("long")->second, "true");
    EXPECT_TRUE(bridge.close(10s));
}

}  // namespace
}  // namespace qm
