#include "app/login_start.h"

#include <gtest/gtest.h>

#include "app/login_switch.h"
#include "tests/support/scratch_folder.h"

namespace qm {
namespace {

// The entry of a test lives in its scratch configuration home on Linux, and in the test prefix's
// HKCU on Windows, which every test leaves without one.
class LoginStart : public ::testing::Test {
protected:
    void SetUp() override { removeLoginStart(); }
    void TearDown() override { removeLoginStart(); }

    test::ScratchFolder scratch;
    Bead bead{scratch / "bead"};
};

TEST_F(LoginStart, TheSwitchWritesAndRemovesTheEntryAndTheBeadKeepsIt) {
    ASSERT_FALSE(loginStartPresent());
    EXPECT_FALSE(onAtLogin(bead)) << "off by default";

    setOnAtLogin(bead, true, thisProgram());
    EXPECT_TRUE(loginStartPresent());
    EXPECT_TRUE(onAtLogin(bead));
    EXPECT_TRUE(onAtLogin(Bead(bead.path()))) << "kept in the file, not only in memory";

    // Twice on is one entry, rewritten; twice off is no failure.
    setOnAtLogin(bead, true, thisProgram());
    EXPECT_TRUE(loginStartPresent());
    setOnAtLogin(bead, false, thisProgram());
    EXPECT_FALSE(loginStartPresent());
    EXPECT_FALSE(onAtLogin(Bead(bead.path())));
    EXPECT_FALSE(bead.entries().contains("on-at-login"));
    setOnAtLogin(bead, false, thisProgram());
    EXPECT_FALSE(loginStartPresent());
}

TEST_F(LoginStart, AtTheNextStartTheSwitchFollowsTheEntry) {
    setOnAtLogin(bead, true, thisProgram());
    settleOnAtLogin(bead);
    EXPECT_TRUE(onAtLogin(bead)) << "an entry that is there keeps the switch on";

    removeLoginStart();  // as the desktop's or Windows' own list of start-up programs does
    settleOnAtLogin(bead);
    EXPECT_FALSE(onAtLogin(Bead(bead.path())));

    // An entry the bead does not know of (its removal failed, and the bead went): the program
    // starts at the next login, so the switch says on.
    writeLoginStart(thisProgram());
    settleOnAtLogin(bead);
    EXPECT_TRUE(onAtLogin(Bead(bead.path())));
}

TEST(ThisProgram, IsTheRunningFileByAbsolutePath) {
    const auto program = thisProgram();
    EXPECT_TRUE(program.is_absolute()) << program;
    EXPECT_TRUE(std::filesystem::is_regular_file(program)) << program;
}

}  // namespace
}  // namespace qm
