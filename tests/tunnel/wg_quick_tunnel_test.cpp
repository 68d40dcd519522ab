#include "tunnel/wg_quick_tunnel.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/support/scratch_folder.h"
#include "tests/tunnel/fake_system.h"
#include "tunnel/tunnel_helper.h"
#include "tunnel/wireguard_configuration.h"

namespace qm {
namespace {

using Command = test::FakeSystem::Command;
using servers::Refused;
using test::refusal;

const char kNotAllowed[] =
    "This computer did not allow it. Turning the tunnel on or off needs an administrator of this "
    "computer.";
const char kDidNotStart[] = "WireGuard did not start the tunnel";
const char kDidNotStop[] = "WireGuard did not take the tunnel down.";
const char kConfiguration[] = "[Interface]\nPrivateKey = secret\n";

const Command kUp{"helper", "up", kConfiguration};
const Command kDown{"helper", "down", ""};

std::filesystem::path leftover() {
    auto path = configurationPath();
    path += ".new";
    return path;
}

class WgQuickTunnelTest : public ::testing::Test {
protected:
    test::ScratchFolder scratch;
    test::FakeSystem system;
    WgQuickTunnel tunnel{system};
    // The link and the block as the helper would leave them.
    LinkState link = LinkState::Absent;
    LinkState linkOnceUp = LinkState::Up;
    ProcessResult upResult{0, ""};
    ProcessResult downResult{0, ""};
    ProcessResult localResult{0, ""};
    bool downRemovesLink = true;
    bool downLiftsBlock = true;
    bool failedUpLeavesLink = false;
    bool fileDuringHelper = false;

    void SetUp() override {
        system.programs = {{"wg-quick", "/usr/bin/wg-quick"},
                           {"resolvconf", "/usr/sbin/resolvconf"},
                           {"pkexec", "/usr/bin/pkexec"},
                           {"nft", "/usr/sbin/nft"}};
        system.link = [this](int) { return link; };
        system.helper = [this](const Command& command) {
            fileDuringHelper = fileDuringHelper || fileExists();
            const bool lettingLocal = command[1] == kHelperUpLettingLocal || command[1] == kHelperLocalOn;
            if (command[1] == kHelperLocalOn || command[1] == kHelperLocalOff) {
                if (localResult.exitCode == 0) {
                    system.letThrough = lettingLocal ? std::optional(system.attached) : std::nullopt;
                }
                return localResult;
            }
            if (command[1] == kHelperUp || command[1] == kHelperUpLettingLocal) {
                if (upResult.exitCode == 0) {
                    link = linkOnceUp;
                    system.held = true;
                    system.letThrough = lettingLocal ? std::optional(system.attached) : std::nullopt;
                }
                if (upResult.exitCode != 0 && failedUpLeavesLink) link = LinkState::Down;
                return upResult;
            }
            if (downResult.exitCode != kPromptRefused) {
                if (downRemovesLink) link = LinkState::Absent;
                if (downLiftsBlock) {
                    system.held = false;
                    system.letThrough = std::nullopt;
                }
            }
            return downResult;
        };
    }
    bool fileExists() { return std::filesystem::exists(configurationPath()); }
};

TEST_F(WgQuickTunnelTest, SaysWhatIsMissingAndWhereToGetIt) {
    const std::string wireGuard = kWireGuardInstallPage;
    const struct {
        std::vector<std::string> present;
        bool administrator;
        bool helper;
        std::string missingStart;
        std::string link;
    } cases[] = {
        {{"wg-quick", "resolvconf", "pkexec"}, false, true, "", ""},
        {{"wg-quick", "resolvconf"}, true, true, "", ""},
        {{"resolvconf", "pkexec"}, false, true, "WireGuard is not installed", wireGuard},
        {{"wg-quick", "pkexec"}, true, true, "The tunnel's name server needs resolvconf",
         wireGuard},
        {{"wg-quick", "resolvconf", "pkexec"}, false, false, "Quillmere's tunnel helper", ""},
        {{"wg-quick", "resolvconf"}, false, true,
         "Turning the tunnel on or off needs an administrator", ""},
        {{}, false, true, "WireGuard is not installed", wireGuard},
    };
    for (const auto& c : cases) {
        system.programs.clear();
        for (const auto& name : c.present) system.programs[name] = "/usr/bin/" + name;
        system.administrator = c.administrator;
        system.helperPath = c.helper ? kTunnelHelperInstalled : "";
        const std::string missing = tunnel.missing();
        EXPECT_EQ(missing.substr(0, c.missingStart.size()), c.missingStart) << missing;
        EXPECT_EQ(missing.empty(), c.missingStart.empty()) << missing;
        EXPECT_EQ(tunnel.missingLink(), c.link) << missing;
    }
    EXPECT_TRUE(system.commands.empty());
}

TEST_F(WgQuickTunnelTest, UpHandsTheConfigurationToTheHelperAndWritesNoFile) {
    linkOnceUp = LinkState::Down;
    system.link = [&](int ask) {
        return ask >= 4 && link != LinkState::Absent ? LinkState::Up : link;
    };
    test::writeFile(configurationPath(), "keys an older version left");
    test::writeFile(leftover(), "older keys");
    tunnel.up(SecretText(kConfiguration));
    EXPECT_EQ(system.commands, std::vector<Command>{kUp});
    EXPECT_FALSE(fileDuringHelper) << "the helper reads no file the user can write";
    EXPECT_FALSE(fileExists());
    EXPECT_FALSE(std::filesystem::exists(leftover()));
    EXPECT_TRUE(tunnel.isUp());
    EXPECT_TRUE(tunnel.blocksOutside());
    EXPECT_TRUE(tunnel.usesWireGuard());
}

TEST_F(WgQuickTunnelTest, UpOverALinkOrAHeldBlockLeavesTheReplacingToTheHelper) {
    for (const bool linkThere : {true, false}) {
        system.commands.clear();
        link = linkThere ? LinkState::Down : LinkState::Absent;
        system.held = !linkThere;
        tunnel.up(SecretText(kConfiguration));
        EXPECT_EQ(system.commands, std::vector<Command>{kUp}) << linkThere;
        EXPECT_TRUE(tunnel.isUp());
        tunnel.down();
    }
}

TEST_F(WgQuickTunnelTest, AFailedUpSaysWhyAndLeavesNothing) {
    const std::string helperSentence =
        "The tunnel helper refused the configuration: line 3 asks for PostUp; the helper runs no "
        "commands.";
    const struct {
        ProcessResult result;
        bool linkLingers;
        std::string sentence;
        std::vector<Command> commands;
    } cases[] = {
        {{kPromptRefused, "Not authorized"}, false, kNotAllowed, {kUp}},
        {{kNoAgent, ""}, false, "Turning the tunnel on or off needs an administrator, and no "
                                "authentication agent is running on this desktop to ask for the "
                                "password. Start your desktop's polkit agent and try again.",
         {kUp}},
        {{kNoPolkit, ""}, false, "Turning the tunnel on or off needs an administrator, and this "
                                 "computer's polkit service, which asks for one, could not be "
                                 "reached. Start polkit (the polkitd package) and try again.",
         {kUp}},
        {{kStillActive, ""}, false,
         "The administrator's prompt was not answered within two minutes, so nothing was "
         "changed.",
         {kUp}},
        {{kHelperRefused, helperSentence + "\n"}, false, helperSentence, {kUp}},
        {{kNotStarted, ""}, false, kDidNotStart, {kUp}},
        {{kHelperFailed, "WireGuard did not start the tunnel\n"}, false, kDidNotStart, {kUp}},
        {{kHelperFailed, ""}, true, kDidNotStart, {kUp, kDown}},
    };
    for (const auto& c : cases) {
        system.commands.clear();
        upResult = c.result;
        link = LinkState::Absent;
        failedUpLeavesLink = c.linkLingers;
        EXPECT_EQ(refusal([&] { tunnel.up(SecretText(kConfiguration)); }), c.sentence)
            << c.result.exitCode;
        EXPECT_EQ(system.commands, c.commands) << c.result.exitCode;
        EXPECT_EQ(link, LinkState::Absent) << c.result.exitCode;
        EXPECT_FALSE(tunnel.isUp());
    }
}

TEST(Pkexec, OnlyANoIsReportedAsRefused) {
    const struct {
        std::int32_t code;
        const char* output;
        std::int32_t outcome;
    } cases[] = {
        {126, "", kPromptRefused},
        {127, "Error executing command as another user: Not authorized\n", kPromptRefused},
        {127, "Error executing command as another user: No authentication agent found.\n",
         kNoAgent},
        {127,
         "Error checking for authorization org.quillmere.tunnel: GDBus.Error:org.freedesktop."
         "DBus.Error.ServiceUnknown: The name org.freedesktop.PolicyKit1 was not provided\n",
         kNoPolkit},
        {0, "", 0},
        {kHelperRefused, "The tunnel helper refused the configuration\n", kHelperRefused},
    };
    for (const auto& c : cases) EXPECT_EQ(pkexecOutcome(c.code, c.output), c.outcome) << c.output;
}

TEST_F(WgQuickTunnelTest, UpWhoseLinkNeverComesUpTakesItDownAgain) {
    linkOnceUp = LinkState::Down;
    EXPECT_EQ(refusal([&] { tunnel.up(SecretText(kConfiguration)); }), kDidNotStart);
    EXPECT_EQ(system.commands, (std::vector<Command>{kUp, kDown}));
    EXPECT_EQ(system.pauses, 50);
    EXPECT_FALSE(tunnel.isUp());
}

TEST_F(WgQuickTunnelTest, ABlockThatOutlivesItsLinkKeepsTheTunnelOnUntilDown) {
    tunnel.up(SecretText(kConfiguration));
    EXPECT_FALSE(tunnel.cutOff());
    link = LinkState::Absent;  // the link died; the block holds
    EXPECT_TRUE(tunnel.isUp()) << "one click must be able to lift the block";
    EXPECT_TRUE(tunnel.cutOff());
    EXPECT_TRUE(tunnel.blocksOutside());
    tunnel.down();
    EXPECT_EQ(system.commands, (std::vector<Command>{kUp, kDown}));
    EXPECT_FALSE(tunnel.isUp());
    EXPECT_FALSE(tunnel.cutOff());
}

TEST_F(WgQuickTunnelTest, DownRunsTheHelperWheneverTheBlockMayHold) {
    tunnel.down();
    EXPECT_TRUE(system.commands.empty()) << "nothing up, nothing held";

    // The link gone and a marker this user cannot look for (a folder an earlier helper made
    // root's alone): the block may cut the computer off, so the helper is asked to lift it.
    system.unseen = true;
    tunnel.down();
    EXPECT_EQ(system.commands, (std::vector<Command>{kDown}));
}

TEST_F(WgQuickTunnelTest, DownThatFailsSaysSo) {
    link = LinkState::Up;
    system.held = true;
    downResult = {kPromptRefused, ""};
    EXPECT_EQ(refusal([&] { tunnel.down(); }), kNotAllowed);
    EXPECT_TRUE(tunnel.isUp()) << "a refused prompt changes nothing";

    downResult = {kHelperFailed, "WireGuard did not take the tunnel down.\n"};
    downRemovesLink = false;
    EXPECT_EQ(refusal([&] { tunnel.down(); }), kDidNotStop);

    downResult = {kHelperFailed, "The kill switch could not be lifted.\n"};
    downRemovesLink = true;
    downLiftsBlock = false;
    system.held = true;
    EXPECT_EQ(refusal([&] { tunnel.down(); }), "The kill switch could not be lifted.");
    EXPECT_TRUE(tunnel.isUp()) << "a block still holding is shown as on, so it can be lifted";
}

TEST_F(WgQuickTunnelTest, PromisesNoBlockItCannotKeep) {
    const struct {
        bool nft;
        bool helper;
        LinkState link;
        bool held;
        bool blocks;
    } cases[] = {
        {true, true, LinkState::Absent, false, true},
        {true, true, LinkState::Up, true, true},
        {true, true, LinkState::Up, false, false},
        {true, true, LinkState::Down, false, false},
        {false, true, LinkState::Absent, false, false},
        {false, true, LinkState::Up, false, false},
        {true, false, LinkState::Absent, false, false},
    };
    for (const auto& c : cases) {
        if (c.nft) {
            system.programs["nft"] = "/usr/sbin/nft";
        } else {
            system.programs.erase("nft");
        }
        system.helperPath = c.helper ? kTunnelHelperInstalled : "";
        link = c.link;
        system.held = c.held;
        EXPECT_EQ(tunnel.blocksOutside(), c.blocks)
            << c.nft << c.helper << static_cast<int>(c.link) << c.held;
    }
}

// The program names no network to the helper, only the fixed words; it asks only when the
// helper's record differs from the networks as they are now, so that the watch may call it every
// round.
TEST_F(WgQuickTunnelTest, TheLocalNetworkIsAskedForByWordAndOnlyWhenOutOfStep) {
    const Command kOn{"helper", kHelperLocalOn, ""};
    const Command kOff{"helper", kHelperLocalOff, ""};
    system.attached = "eth0 192.168.1.0/24\n";
    tunnel.letLocalNetwork(true);
    EXPECT_TRUE(system.commands.empty()) << "asked with no block to change";

    EXPECT_TRUE(tunnel.offersLocalNetwork());
    tunnel.upWithLocalNetwork(SecretText(kConfiguration), true);
    EXPECT_EQ(system.commands, (std::vector<Command>{{"helper", kHelperUpLettingLocal, kConfiguration}}));
    tunnel.letLocalNetwork(true);
    EXPECT_EQ(system.commands.size(), 1u) << "asked though the block already lets them through";

    system.attached = "eth0 192.168.1.0/24\nwlan0 10.9.8.0/24\n";  // a second network joined
    tunnel.letLocalNetwork(true);
    tunnel.letLocalNetwork(true);
    tunnel.letLocalNetwork(false);
    tunnel.letLocalNetwork(false);
    EXPECT_EQ(system.commands, (std::vector<Command>{{"helper", kHelperUpLettingLocal, kConfiguration}, kOn, kOff}));

    localResult = {kHelperFailed, "The kill switch could not let the local network through.\n"};
    EXPECT_EQ(refusal([&] { tunnel.letLocalNetwork(true); }),
              "The kill switch could not let the local network through.");
    localResult = {kPromptRefused, ""};
    EXPECT_EQ(refusal([&] { tunnel.letLocalNetwork(true); }), kNotAllowed);
    localResult = {kNotStarted, ""};
    EXPECT_EQ(refusal([&] { tunnel.letLocalNetwork(true); }), "The kill switch could not be changed.");

    // Without nftables there is no block to open: the tunnel comes up as it always did.
    tunnel.down();
    system.commands.clear();
    system.programs.erase("nft");
    EXPECT_FALSE(tunnel.offersLocalNetwork());
    tunnel.upWithLocalNetwork(SecretText(kConfiguration), true);
    EXPECT_EQ(system.commands, std::vector<Command>{kUp});
}

TEST_F(WgQuickTunnelTest, ForgetShredsEverythingEvenWhenDownIsRefused) {
    link = LinkState::Up;
    test::writeFile(configurationPath(), "keys");
    test::writeFile(leftover(), "keys");
    downResult = {kPromptRefused, ""};
    EXPECT_EQ(refusal([&] { tunnel.forget(); }), kNotAllowed);
    EXPECT_FALSE(fileExists());
    EXPECT_FALSE(std::filesystem::exists(leftover()));
}

}  // namespace
}  // namespace qm
