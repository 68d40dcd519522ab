#include "app/login_resume.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/connection/fake_tunnel.h"
#include "tests/support/scratch_folder.h"

namespace qm {
namespace {

using test::FakeTunnel;
using Strings = std::vector<std::string>;

FakeTunnel theTunnel;
Tunnel& takeTunnel() { return theTunnel; }

const std::vector<std::chrono::milliseconds> kNoWaits{
    std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0)};

class LoginResume : public ::testing::Test {
protected:
    void SetUp() override {
        theTunnel = FakeTunnel();
        // The built-in kind: put up without a service to ask.
        theTunnel.wireGuard = false;
        session = std::make_shared<Session>(scratch.path(), &takeTunnel, "https://127.0.0.1:9");
    }
    // The tunnel as the person left it when the program last ran.
    void leftOn() {
        session->client.connect();
        theTunnel = FakeTunnel();
        theTunnel.wireGuard = false;
    }
    void resume(const std::atomic<bool>& stop = std::atomic<bool>(false)) {
        resumeAtLogin(stop, underLock, *session, kNoWaits);
    }

    test::ScratchFolder scratch;
    std::shared_ptr<Session> session;
    int locks = 0;
    UnderLock underLock = [this](const std::function<void()>& step) {
        ++locks;
        step();
        return true;
    };
};

TEST_F(LoginResume, ATunnelLeftOnComesBackUpQuietlyOnce) {
    leftOn();
    resume();
    EXPECT_EQ(theTunnel.calls, Strings{"up"});
    EXPECT_TRUE(theTunnel.upNow);
    EXPECT_EQ(session->loginFailure, "");
    EXPECT_TRUE(session->client.tunnelMeantOn());
}

TEST_F(LoginResume, NothingIsPutUpThatThePersonDidNotLeaveOnOrThatWouldAskThem) {
    const struct {
        const char* name;
        bool leftOn;
        bool upAlready;
        bool quiet;
    } cases[] = {
        {"turned off before the program last ended", false, false, true},
        {"already up: the system kept it, and it is only watched", true, true, true},
        {"putting it up would show the administrator's prompt", true, false, false},
    };
    for (const auto& c : cases) {
        SetUp();
        session->clientBead.wipe();
        if (c.leftOn) leftOn();
        theTunnel.upNow = c.upAlready;
        theTunnel.quiet = c.quiet;
        resume();
        EXPECT_EQ(theTunnel.calls, Strings{}) << c.name;
        EXPECT_EQ(locks, 1) << c.name << ": one look, no retries";
        locks = 0;
    }
}

TEST_F(LoginResume, AFailureIsTriedAgainAndTheLastOneIsKeptForThePage) {
    leftOn();
    int tries = 0;
    theTunnel.onUp = [&] {
        if (++tries == 3) theTunnel.failUpWith = nullptr;
    };
    theTunnel.failUpWith = "our server could not be reached";
    resume();
    EXPECT_EQ(tries, 3) << "the network came on the third try";
    EXPECT_TRUE(theTunnel.upNow);
    EXPECT_EQ(session->loginFailure, "");

    SetUp();
    leftOn();
    theTunnel.failUpWith = "our server could not be reached";
    resume();
    EXPECT_EQ(theTunnel.calls, (Strings{"up", "up", "up", "up"}))
        << "at first, then after each wait";
    EXPECT_EQ(session->loginFailure, "our server could not be reached");
    EXPECT_TRUE(session->client.tunnelMeantOn()) << "still meant on: the next login tries again";
}

TEST_F(LoginResume, ThePersonTurningItOffMeanwhileEndsTheTries) {
    leftOn();
    theTunnel.failUpWith = "our server could not be reached";
    theTunnel.onUp = [&] { session->client.disconnect(); };
    resume();
    EXPECT_EQ(theTunnel.calls, (Strings{"up", "down"}));
    EXPECT_EQ(session->loginFailure, "") << "nothing left to tell";
}

TEST_F(LoginResume, StopsWhenTheProgramEndsOrTheLockIsClosed) {
    leftOn();
    std::atomic<bool> stop{true};
    resume(stop);
    EXPECT_EQ(theTunnel.calls, Strings{});

    underLock = [](const std::function<void()>&) { return false; };
    resume();
    EXPECT_EQ(theTunnel.calls, Strings{});

    theTunnel.failUpWith = "our server could not be reached";
    underLock = [this](const std::function<void()>& step) {
        step();
        return true;
    };
    // Ending during the first wait (the program's own, of seconds): no try after it.
    std::atomic<bool> ending{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ending.store(true);
    });
    resumeAtLogin(ending, underLock, *session);
    stopper.join();
    EXPECT_EQ(theTunnel.calls, Strings{"up"});
}

}  // namespace
}  // namespace qm
