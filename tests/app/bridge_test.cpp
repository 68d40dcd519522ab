#include "app/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "app/answers.h"
#include "base/errors.h"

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
            if (closed_) ++late_;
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
    // The library is gone: an answer from now on would reach freed memory in the program.
    void close() {
        const std::lock_guard guard(mutex_);
        closed_ = true;
    }
    std::size_t late() {
        const std::lock_guard guard(mutex_);
        return late_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<std::string, std::string> answers_;
    std::size_t given_ = 0;
    std::size_t late_ = 0;
    bool closed_ = false;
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

// Many callers at once, as a busy page makes them: every fourth call is qm_ask's kind (no lock),
// the rest are locked. Each call's id names its caller and its number, and its answer echoes the id.
class Traffic {
public:
    static constexpr int kCallers = 16;
    static constexpr int kCalls = 10000;
    static constexpr int kPerCaller = kCalls / kCallers;

    explicit Traffic(std::function<void(const std::string& id)> lockedStarted = nullptr)
        : lockedStarted_(std::move(lockedStarted)) {}

    static std::string id(int caller, int call) {
        return std::to_string(caller) + "-" + std::to_string(call);
    }
    static bool isLocked(int call) { return call % 4 != 3; }
    static std::string expected(int caller, int call) {
        const std::string name = id(caller, call);
        return isLocked(call) ? R"({"alpha":[1,2],"ok":true,"zeta":")" + name + "\"}"
                              : R"({"ok":true,"say":")" + name + "\xef\xbf\xbd\"}";
    }

    // Calls made and not yet answered, at most, as a page awaits its promises. Without a bound,
    // thousands of waiting threads exhaust Wine's descriptors, which no page would ever ask for.
    static constexpr std::size_t kInFlight = 256;

    // Runs the callers to the end, each making its share of the calls; each calls halfway, if
    // given, after making the first half. Once the bridge is closed nobody waits for answers.
    void run(Bridge& bridge, Page& page, const std::function<void()>& halfway = nullptr) {
        std::atomic<std::size_t> made{0};
        std::vector<std::thread> callers;
        for (int c = 0; c < kCallers; ++c) {
            callers.emplace_back([&, c] {
                for (int i = 0; i < kPerCaller; ++i) {
                    while (made - page.given() >= kInFlight && bridge.isOpen()) {
                        std::this_thread::sleep_for(100us);
                    }
                    ++made;
                    const std::string name = id(c, i);
                    const std::string request = writeAnswer(json::array({name}));
                    if (isLocked(i)) {
                        bridge.callLocked(name, request, locked_);
                    } else {
                        bridge.callUnlocked(name, request, unlocked_, json{{"ok", false}});
                    }
                    if (i == kPerCaller / 2 && halfway) halfway();
                }
            });
        }
        for (auto& caller : callers) caller.join();
    }

    int mostInsideTheLock() const { return mostInside_.load(); }
    int unlockedRuns() const { return unlockedRuns_.load(); }

private:
    const std::function<void(const std::string&)> lockedStarted_;
    std::atomic<int> inside_{0};
    std::atomic<int> mostInside_{0};
    std::atomic<int> unlockedRuns_{0};

    const Bridge::Body locked_ = [this](const std::string& request) {
        const int now = ++inside_;
        int most = mostInside_.load();
        while (now > most && !mostInside_.compare_exchange_weak(most, now)) {
        }
        const std::string name = firstString(request);
        if (lockedStarted_) lockedStarted_(name);
        std::this_thread::yield();
        json answer;  // built out of order on purpose
        answer["zeta"] = name;
        answer["ok"] = true;
        answer["alpha"] = json::array({1, 2});
        --inside_;
        return answer;
    };
    const Bridge::Body unlocked_ = [this](const std::string& request) {
        ++unlockedRuns_;
        return json{{"say", firstString(request) + "\xff"}, {"ok", true}};
    };
};

// Every answer the page got is the one for its call, and no call was answered twice.
void expectEachAnsweredOnceRightly(const std::multimap<std::string, std::string>& answers) {
    std::size_t known = 0;
    for (int c = 0; c < Traffic::kCallers; ++c) {
        for (int i = 0; i < Traffic::kPerCaller; ++i) {
            const std::string id = Traffic::id(c, i);
            const auto count = answers.count(id);
            ASSERT_LE(count, 1u) << id;
            if (count == 0) continue;
            ++known;
            EXPECT_EQ(answers.find(id)->second, Traffic::expected(c, i)) << id;
        }
    }
    EXPECT_EQ(known, answers.size()) << "answers for calls nobody made";
}

TEST(Bridge, TenThousandCallsFromManyCallersAreEachAnsweredOnceAndLockedOnesRunOneAtATime) {
    Page page;
    Bridge bridge(page.resolver());
    Traffic traffic;
    traffic.run(bridge, page);
    ASSERT_TRUE(page.waitFor(Traffic::kCalls));
    EXPECT_TRUE(bridge.close(10s));

    const auto answers = page.answers();
    EXPECT_EQ(answers.size(), std::size_t{Traffic::kCalls});
    expectEachAnsweredOnceRightly(answers);
    EXPECT_EQ(traffic.mostInsideTheLock(), 1);
    EXPECT_EQ(traffic.unlockedRuns(), Traffic::kCallers * (Traffic::kPerCaller / 4));
    EXPECT_EQ(runningPageCalls(), 0);
    std::cout << "bridge: " << Traffic::kCalls << " calls from " << Traffic::kCallers
              << " callers, " << answers.size() << " answers, each once\n";
}

// Closing the window as the program does while the callers are still at it: halfway through, one
// locked call takes the lock and keeps it past the grace; the callers then go on, their locked
// calls queue behind it, their unlocked ones run alongside, and more arrive after closing.
TEST(Bridge, ClosingWhileCallsRunAnswersNothingAfterwardsAndEachAnsweredCallOnce) {
    Page page;
    auto bridge = std::make_unique<Bridge>(page.resolver());
    std::atomic<bool> closed{false};
    std::atomic<int> startedAfterClosing{0};
    Latch holding;
    Latch release;
    const std::string holder = Traffic::id(0, Traffic::kPerCaller / 2);
    Traffic traffic([&](const std::string& id) {
        if (closed) ++startedAfterClosing;
        if (id != holder) return;
        holding.open();
        release.wait();
    });
    std::thread callers([&] { traffic.run(*bridge, page, [&] { holding.wait(); }); });

    holding.wait();
    // The callers' locked calls cannot finish now, so this many are soon under way.
    while (runningPageCalls() < 100) std::this_thread::sleep_for(1ms);
    const int runningAtClose = runningPageCalls();
    const std::size_t answeredBefore = page.given();
    // The program's own grace: the holder outlives it, and closing says so.
    EXPECT_FALSE(bridge->close(500ms));
    closed = true;
    page.close();
    callers.join();
    bridge.reset();  // the window's side is gone; calls still working carry on alone
    release.open();

    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (runningPageCalls() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(runningPageCalls(), 0) << "calls still running two minutes after closing";
    EXPECT_EQ(page.late(), 0u);
    EXPECT_EQ(startedAfterClosing.load(), 0);
    const auto answers = page.answers();
    EXPECT_EQ(answers.count(holder), 0u);
    expectEachAnsweredOnceRightly(answers);
    std::cout << "bridge: closed with " << runningAtClose << " calls running, after "
              << answeredBefore << " of " << Traffic::kCalls << " calls from "
              << Traffic::kCallers << " callers were answered; " << answers.size()
              << " answers in all, " << page.late() << " after closing\n";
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
