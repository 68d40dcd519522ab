#include "connection/continuity.h"

#include <gtest/gtest.h>

#include "state/app_folder.h"
#include "tests/connection/fake_tunnel.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/service_fixture.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Next = Continuity::Next;
using test::FakeTunnel;

TEST(Watch, AsksEveryTenSecondsAndCallsTwoMissesInARowStalled) {
    using W = Watch;
    Watch watch;
    const Watch::Clock::time_point t0{};
    EXPECT_FALSE(watch.due(t0)) << "not watching yet";
    watch.start(t0);
    EXPECT_TRUE(watch.due(t0)) << "the first question at once";
    watch.heard(true, t0);
    EXPECT_TRUE(watch.carries());
    EXPECT_EQ(W::kEvery, 10s);
    EXPECT_FALSE(watch.due(t0 + W::kEvery - 1s));
    EXPECT_TRUE(watch.due(t0 + W::kEvery));

    auto t = t0 + W::kEvery;
    watch.heard(false, t);
    EXPECT_FALSE(watch.stalled()) << "one lost question is not a dead tunnel";
    EXPECT_FALSE(watch.carries());
    EXPECT_TRUE(watch.due(t + W::kAgain)) << "asked again soon after a miss";
    // The argument moves t on and passes the moved value, so each answer comes later than the one
    // before it.
    watch.heard(false, t += W::kAgain);
    EXPECT_TRUE(watch.stalled());
    watch.heard(true, t += W::kEvery);
    EXPECT_FALSE(watch.stalled());

    // One miss here and one after the new start make two in all; if stop and start kept the count,
    // the last check would find the watch stalled.
    watch.heard(false, t += W::kEvery);
    watch.stop();
    EXPECT_FALSE(watch.stalled());
    EXPECT_FALSE(watch.carries());
    EXPECT_FALSE(watch.due(t + 100s));
    watch.start(t + 100s);
    watch.heard(false, t + 100s);
    EXPECT_FALSE(watch.stalled()) << "a new start forgets the misses before it";
}

// 2026-12-14 at the given time of day, UTC.
std::chrono::system_clock::time_point dayAt(std::chrono::seconds sinceMidnight) {
    using namespace std::chrono;
    // A negative offset reaches into the day before: dayAt(-1h) is 23:00 on 2026-12-13.
    return sys_days{year{2026} / December / 14} + sinceMidnight;
}

// Members are built in the order they stand: the client needs the bead, the tunnel and the
// service's address, and continuity needs the client, so moving one above what it uses would hand
// over an object not yet built.
struct ContinuityTest : ::testing::Test {
    test::ServiceFixture service;
    test::ScratchFolder scratch;
    Bead bead{appFolder() / "bead"};
    FakeTunnel tunnel;
    // The calendar clock, which decides days and bounds; steady below times questions and waits.
    // They move separately, so a test can turn the day without making a question due.
    std::chrono::system_clock::time_point now = dayAt(12h);
    Watch::Clock::time_point steady{};
    int asked = 0;
    int delays = 0;
    Client client{bead, tunnel, service.baseUrl(), [this] { return utcDayOf(now); }};
    Continuity continuity{client, tunnel, seams()};

    Continuity::Seams seams() {
        Continuity::Seams s;
        // The comma counts the question and then gives false: every question asked through this
        // seam goes unanswered. A test that wants an answer calls heard(true) itself.
        s.askThroughTunnel = [this] { return ++asked, false; };
        s.now = [this] { return now; };
        s.steady = [this] { return steady; };
        s.dayTurnDelay = [this] { return ++delays, 20min; };
        return s;
    }
    // Runs the watch second by second, the tunnel answering nothing, until it renews or the
    // limit passes; how long that took.
    std::chrono::seconds untilRenewal(std::chrono::seconds limit = 2h) {
        std::chrono::seconds waited{0};
        for (; waited <= limit; waited += 1s, steady += 1s) {
            const Next next = continuity.next();
            // Returns before steady moves on, and without renewing: the caller still stands at the
            // second the renewal fell due and calls renew() itself.
            if (next == Next::Renew) return waited;
            if (next == Next::Ask) continuity.heard(continuity.ask());
        }
        // Reached when no renewal came. The last pass runs at the limit itself, so a limit of 1h
        // gives 3601 seconds, and a result above the limit means never.
        return waited;
    }
};

TEST_F(ContinuityTest, WatchesOnlyATunnelThatIsMeantToBeOn) {
    EXPECT_EQ(continuity.next(), Next::Rest);
    EXPECT_EQ(continuity.condition(), TunnelCondition::Off);

    client.connect();
    EXPECT_EQ(continuity.condition(), TunnelCondition::Carrying);
    EXPECT_LT(untilRenewal(), Watch::kEvery) << "two questions go unanswered, then it renews";
    EXPECT_EQ(continuity.condition(), TunnelCondition::Stalled);

    // The link gone under its block: the person's click lifts it; nothing is asked or renewed.
    tunnel.cutOffNow = true;
    EXPECT_EQ(continuity.next(), Next::Rest);
    EXPECT_EQ(continuity.condition(), TunnelCondition::Blocked);
    tunnel.cutOffNow = false;
    client.disconnect();
    EXPECT_EQ(continuity.next(), Next::Rest);
    EXPECT_EQ(continuity.condition(), TunnelCondition::Off);
    // The total covers the whole test, so it also shows that nothing was asked while the tunnel
    // was off or blocked.
    EXPECT_EQ(asked, Watch::kMisses);
}

// Each round keeps the block's local network in step with the switch, only while the tunnel is
// on; a failure waits a minute, so that a refusing polkit is not asked every two seconds.
TEST_F(ContinuityTest, KeepsTheLocalNetworkInStepAndWaitsAMinuteAfterAFailure) {
    continuity.followLocalNetwork();
    tunnel.offersLocal = true;
    client.setLocalNetwork(true);
    continuity.followLocalNetwork();
    EXPECT_TRUE(tunnel.localAsked.empty()) << "asked while off";
    client.connect();
    continuity.followLocalNetwork();
    EXPECT_EQ(tunnel.localAsked, std::vector<bool>{true});

    tunnel.failLocalWith = "This computer did not allow it.";
    continuity.followLocalNetwork();
    steady += 59s;
    continuity.followLocalNetwork();
    // The fake records a call before it throws, so the two are the first success and the failure;
    // the call 59 seconds later added nothing.
    EXPECT_EQ(tunnel.localAsked.size(), 2u) << "asked again within a minute of a failure";
    steady += 1s;
    tunnel.failLocalWith = nullptr;
    continuity.followLocalNetwork();
    continuity.followLocalNetwork();
    // One success, one failure, then two more once the minute is over: a success sets no wait,
    // even when the wish has not changed.
    EXPECT_EQ(tunnel.localAsked, (std::vector<bool>{true, true, true, true}));
}

TEST_F(ContinuityTest, AStalledTunnelThatNeedsAPromptIsOnlyReported) {
    tunnel.quiet = false;
    client.connect();
    EXPECT_GT(untilRenewal(1h), 1h) << "never renewed";
    EXPECT_EQ(continuity.condition(), TunnelCondition::Stalled);
}

TEST_F(ContinuityTest, RenewingSwapsTheTunnelAndSaysSoMeanwhile) {
    client.connect();
    untilRenewal();
    test::ServiceFixture fresh;
    TunnelCondition during = TunnelCondition::Off;
    // Runs inside the second up, before it succeeds, which is the one moment the state in between
    // can be seen.
    tunnel.onUp = [&] { during = continuity.condition(); };
    continuity.renew();
    EXPECT_EQ(during, TunnelCondition::Renewing);
    EXPECT_FALSE(continuity.renewing());
    EXPECT_EQ(continuity.condition(), TunnelCondition::Carrying) << "the new tunnel is watched afresh";
    EXPECT_EQ(continuity.lastFailure(), "");
    // No down between the two: the new tunnel is brought up over the old one.
    EXPECT_EQ(tunnel.calls, (std::vector<std::string>{"up", "up"}));
}

TEST_F(ContinuityTest, WhileTheTunnelCarriesAStandbyIsHeldAndAStallMovesOntoIt) {
    client.connect();
    EXPECT_EQ(continuity.next(), Next::Ask);
    EXPECT_EQ(continuity.next(), Next::Ask) << "nothing but the question before it is answered";
    continuity.heard(true);
    EXPECT_EQ(continuity.next(), Next::Standby);
    continuity.standby();
    ASSERT_TRUE(bead.get("standby-place"));
    EXPECT_EQ(continuity.next(), Next::Rest);
    steady += Watch::kEvery;
    EXPECT_EQ(continuity.next(), Next::Ask);
    continuity.heard(true);
    EXPECT_EQ(continuity.next(), Next::Rest) << "a standby held is looked at again only minutes later";

    untilRenewal();
    test::ServiceFixture fresh;
    continuity.renew();
    EXPECT_EQ(continuity.lastFailure(), "");
    EXPECT_EQ(service.requests().size(), 1u) << "moved onto the standby; only the old place given back";
    EXPECT_EQ(bead.get("standby-place"), std::nullopt);
    EXPECT_EQ(continuity.next(), Next::Ask);
    continuity.heard(true);
    EXPECT_EQ(continuity.next(), Next::Standby) << "the new tunnel gets a standby of its own at once";

    // Where a renewal needs a prompt, a standby is made ready for the click all the same.
    tunnel.quiet = false;
    // The clock has not moved since the last answer, so the question that follows is due because
    // of the reset.
    continuity.reset();
    EXPECT_EQ(continuity.next(), Next::Ask);
    continuity.heard(true);
    EXPECT_EQ(continuity.next(), Next::Standby);
}

// A place past its bound (its server keeps it no longer, in use or not) is stalled before the
// watch hears it; within its bound, where a renewal needs a click, it is due for one.
TEST_F(ContinuityTest, APlacePastItsBoundIsStalledBeforeTheWatchNotices) {
    tunnel.quiet = false;
    now = dayAt(-1h);  // 2026-12-13, 23:00: the grant's last day
    service.answer("/v1/vpn/grant", 200,
                   R"({"grant":"g","until":"2026-12-13","endpoint":"127.0.0.1:51820","peers":")" +
                       service.url("/peers") + R"("})");
    client.connect();
    // Opens the question that the next line answers. With that answer heard and steady left alone,
    // a stall in the cases below comes from the date and not from misses.
    continuity.next();
    continuity.heard(true);
    const struct {
        std::chrono::seconds at;
        bool quiet;
        TunnelCondition condition;
    } cases[] = {
        {-1h, false, TunnelCondition::Carrying},
        // The next day: kept while in use, so a click must renew it today.
        {12h, false, TunnelCondition::Due},
        {24h - 1s, false, TunnelCondition::Due},  // its last second
        {12h, true, TunnelCondition::Carrying},   // the program renews it by itself
        {24h, false, TunnelCondition::Stalled},   // past the bound
        {24h, true, TunnelCondition::Stalled},
        {30 * 24h, false, TunnelCondition::Stalled},
    };
    for (const auto& c : cases) {
        // The grant runs until the 13th and its place is kept through the 14th, so 24h - 1s is
        // still within the bound and 24h, midnight of the 15th, is past it.
        now = dayAt(c.at);
        tunnel.quiet = c.quiet;
        EXPECT_EQ(continuity.condition(), c.condition) << c.at.count() << " " << c.quiet;
    }
}

TEST_F(ContinuityTest, TheDaysTurnRenewsOnceAtThisComputersOwnTimeInTheFirstHour) {
    now = dayAt(-1h);  // the day before, 23:00
    client.connect();
    const std::string firstDay = client.keyDay();
    EXPECT_EQ(continuity.next(), Next::Ask);
    continuity.heard(true);
    EXPECT_EQ(continuity.next(), Next::Standby);
    continuity.standby();

    now = dayAt(19min);
    EXPECT_EQ(continuity.next(), Next::Rest) << "before this computer's time of the day";
    now = dayAt(20min);
    // Steady has stood still since the answer, so this renewal comes from the day's turn: midnight
    // plus the 20 minutes drawn.
    EXPECT_EQ(continuity.next(), Next::Renew);
    continuity.renew();
    EXPECT_NE(client.keyDay(), firstDay);
    EXPECT_EQ(client.keyDay(), "2026-12-14");
    steady += 1h;
    now = dayAt(2h);
    // Answers the watch after the hour's gap, so that a renewal now could not be put down to a
    // silent tunnel.
    continuity.heard(true);
    EXPECT_NE(continuity.next(), Next::Renew) << "once a day";
    EXPECT_EQ(delays, 1) << "the time is drawn once for the day";
}

TEST_F(ContinuityTest, RenewalsThatDoNotHelpWaitLongerEachTime) {
    client.connect();
    untilRenewal();
    test::ServiceFixture fresh;
    // With no grant to be had, each renewal below fails; renew() keeps the reason in lastFailure()
    // and does not throw.
    service.answer("/v1/vpn/grant", 503, R"({"error":"every server is full"})");
    std::vector<std::chrono::seconds> waits;
    for (int round = 0; round < 4; ++round) {
        continuity.renew();
        EXPECT_NE(continuity.lastFailure(), "");
        waits.push_back(untilRenewal());
    }
    for (std::size_t i = 1; i < waits.size(); ++i) EXPECT_GT(waits[i], waits[i - 1]);
    // The waits grow but stay bounded. Had no renewal come, untilRenewal would have given just
    // over its two hours and failed here.
    EXPECT_LE(waits.back(), 10min);
    // An answer through the tunnel starts the count again.
    continuity.heard(true);
    continuity.renew();
    EXPECT_LE(untilRenewal(), waits[0]);
}

}  // namespace
}  // namespace qm
