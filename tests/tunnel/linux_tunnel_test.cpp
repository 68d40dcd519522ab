#include "tunnel/linux_tunnel.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/support/scratch_folder.h"
#include "tests/tunnel/fake_system.h"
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
const char kWgQuick[] = "/usr/bin/wg-quick";

Command wgQuick(const char* verb) {
    return {"elevated", kWgQuick, verb, utf8Text(configurationPath())};
}

std::filesystem::path leftover() {
    auto path = configurationPath();
    path += ".new";
    return path;
}

class LinuxTunnelTest : public ::testing::Test {
protected:
    test::ScratchFolder scratch;
    test::FakeSystem system;
    WireGuardLinuxTunnel tunnel{system};
    // The link as the kernel would show it: made by wg-quick up, removed by wg-quick down.
    LinkState link = LinkState::Absent;
    LinkState linkOnceUp = LinkState::Up;
    std::int32_t upResult = 0;
    std::int32_t downResult = 0;
    bool downRemovesLink = true;
    bool failedUpLeavesLink = false;
    std::string fileAtUp;
    std::string fileAtDown;

    void SetUp() override {
        system.programs = {{"wg-quick", kWgQuick},
                           {"resolvconf", "/usr/sbin/resolvconf"},
                           {"pkexec", "/usr/bin/pkexec"}};
        system.link = [this](int) { return link; };
        system.elevated = [this](const Command& command) {
            if (command[2] == "up") {
                fileAtUp = test::readFile(command[3]);
                if (upResult == 0) link = linkOnceUp;
                if (upResult != 0 && failedUpLeavesLink) link = LinkState::Down;
                return upResult;
            }
            fileAtDown = test::readFile(command[3]);
            if (downResult != kPromptRefused && downRemovesLink) link = LinkState::Absent;
            return downResult;
        };
    }
    bool fileExists() { return std::filesystem::exists(configurationPath()); }
};

TEST_F(LinuxTunnelTest, SaysWhatIsMissingAndWhereToGetIt) {
    const std::string wireGuard = kWireGuardInstallPage;
    const struct {
        std::vector<std::string> present;
        bool administrator;
        std::string missingStart;
        std::string link;
    } cases[] = {
        {{"wg-quick", "resolvconf", "pkexec"}, false, "", ""},
        {{"wg-quick", "resolvconf"}, true, "", ""},
        {{"resolvconf", "pkexec"}, false, "WireGuard is not installed", wireGuard},
        {{"wg-quick", "pkexec"}, true, "The tunnel's name server needs resolvconf", wireGuard},
        {{"wg-quick", "resolvconf"},
         false,
         "Turning the tunnel on or off needs an administrator",
         ""},
        {{}, false, "WireGuard is not installed", wireGuard},
    };
    for (const auto& c : cases) {
        system.programs.clear();
        for (const auto& name : c.present) system.programs[name] = "/usr/bin/" + name;
        system.administrator = c.administrator;
        const std::string missing = tunnel.missing();
        EXPECT_EQ(missing.substr(0, c.missingStart.size()), c.missingStart) << missing;
        EXPECT_EQ(missing.empty(), c.missingStart.empty()) << missing;
        EXPECT_EQ(tunnel.missingLink(), c.link) << missing;
    }
    EXPECT_TRUE(system.commands.empty());
}

TEST_F(LinuxTunnelTest, UpWritesTheFileRunsWgQuickAndWaitsForTheLink) {
    linkOnceUp = LinkState::Down;
    system.link = [&](int ask) {
        return ask >= 4 && link != LinkState::Absent ? LinkState::Up : link;
    };
    tunnel.up(SecretText(kConfiguration));
    EXPECT_EQ(system.commands, std::vector<Command>{wgQuick("up")});
    EXPECT_EQ(fileAtUp, kConfiguration);
    EXPECT_EQ(test::readFile(configurationPath()), kConfiguration);
    EXPECT_TRUE(tunnel.isUp());
    EXPECT_TRUE(tunnel.blocksOutside());
    EXPECT_TRUE(tunnel.usesWireGuard());
}

TEST_F(LinuxTunnelTest, UpOverALinkTakesItDownAndShredsOldFilesFirst) {
    link = LinkState::Down;
    test::writeFile(configurationPath(), "old keys");
    test::writeFile(leftover(), "older keys");
    tunnel.up(SecretText(kConfiguration));
    EXPECT_EQ(system.commands, (std::vector<Command>{wgQuick("down"), wgQuick("up")}));
    EXPECT_EQ(fileAtDown, "old keys");
    EXPECT_EQ(fileAtUp, kConfiguration);
    EXPECT_FALSE(std::filesystem::exists(leftover()));
}

TEST_F(LinuxTunnelTest, AFailedUpLeavesNoFileAndNoLink) {
    const struct {
        std::int32_t result;
        bool linkLingers;
        const char* sentence;
        std::vector<Command> commands;
    } cases[] = {
        {kPromptRefused, false, kNotAllowed, {wgQuick("up")}},
        {kNotStarted, false, kDidNotStart, {wgQuick("up")}},
        {1, false, kDidNotStart, {wgQuick("up")}},
        {1, true, kDidNotStart, {wgQuick("up"), wgQuick("down")}},
        {kStillActive, false, kDidNotStart, {wgQuick("up")}},
    };
    for (const auto& c : cases) {
        system.commands.clear();
        upResult = c.result;
        link = LinkState::Absent;
        failedUpLeavesLink = c.linkLingers;
        EXPECT_EQ(refusal([&] { tunnel.up(SecretText(kConfiguration)); }), c.sentence) << c.result;
        EXPECT_EQ(fileAtUp, kConfiguration);
        EXPECT_FALSE(fileExists()) << c.result;
        EXPECT_EQ(system.commands, c.commands) << c.result;
        EXPECT_EQ(link, LinkState::Absent) << c.result;
    }
}

TEST_F(LinuxTunnelTest, UpWhoseLinkNeverComesUpTakesItDownAgain) {
    linkOnceUp = LinkState::Down;
    EXPECT_EQ(refusal([&] { tunnel.up(SecretText(kConfiguration)); }), kDidNotStart);
    EXPECT_EQ(system.commands, (std::vector<Command>{wgQuick("up"), wgQuick("down")}));
    EXPECT_EQ(system.pauses, 50);
    EXPECT_FALSE(fileExists());
}

TEST_F(LinuxTunnelTest, DownWithoutALinkOnlyShredsTheFiles) {
    test::writeFile(configurationPath(), "keys");
    test::writeFile(leftover(), "keys");
    tunnel.down();
    EXPECT_TRUE(system.commands.empty());
    EXPECT_FALSE(fileExists());
    EXPECT_FALSE(std::filesystem::exists(leftover()));
}

TEST_F(LinuxTunnelTest, DownOfALinkWhoseFileIsGoneUndoesItWithoutKeys) {
    link = LinkState::Up;
    tunnel.down();
    EXPECT_EQ(system.commands, std::vector<Command>{wgQuick("down")});
    EXPECT_EQ(fileAtDown.find("PrivateKey"), std::string::npos);
    EXPECT_NE(fileAtDown.find("DNS = "), std::string::npos);
    EXPECT_FALSE(fileExists());
}

TEST_F(LinuxTunnelTest, DownThatFailsSaysSo) {
    link = LinkState::Up;
    test::writeFile(configurationPath(), "keys");
    downResult = kPromptRefused;
    EXPECT_EQ(refusal([&] { tunnel.down(); }), kNotAllowed);
    EXPECT_TRUE(fileExists()) << "a refused prompt changes nothing";

    downResult = 1;
    downRemovesLink = false;
    EXPECT_EQ(refusal([&] { tunnel.down(); }), kDidNotStop);
    EXPECT_FALSE(fileExists()) << "the keys go even when the link stays";
}

TEST_F(LinuxTunnelTest, ForgetShredsEverythingEvenWhenDownIsRefused) {
    link = LinkState::Up;
    test::writeFile(configurationPath(), "keys");
    test::writeFile(leftover(), "keys");
    downResult = kPromptRefused;
    EXPECT_EQ(refusal([&] { tunnel.forget(); }), kNotAllowed);
    EXPECT_FALSE(fileExists());
    EXPECT_FALSE(std::filesystem::exists(leftover()));
}

}  // namespace
}  // namespace qm
