#include "tunnel/wireguard_service_tunnel.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/support/scratch_folder.h"
#include "tests/tunnel/fake_system.h"
#include "tunnel/wireguard_configuration.h"

namespace qm {
namespace {

using Command = test::FakeSystem::Command;
using test::refusal;

const char kNotAllowed[] =
    "Windows did not allow it. Turning the tunnel on or off needs an administrator of this "
    "computer.";
const char kDidNotStart[] = "WireGuard did not start the tunnel";
const char kConfiguration[] = "[Interface]\nPrivateKey = secret\n";

Command install() {
    return {"elevated", "Program Files/WireGuard/wireguard.exe", "/installtunnelservice",
            utf8Text(configurationPath())};
}
Command uninstall() {
    return {"elevated", "Program Files/WireGuard/wireguard.exe", "/uninstalltunnelservice",
            "Quillmere"};
}

class WireGuardServiceTunnelTest : public ::testing::Test {
protected:
    test::ScratchFolder scratch;
    test::FakeSystem system;
    WireGuardServiceTunnel tunnel{system};
    // The service as the manager would show it: installed by install, removed by uninstall.
    std::uint32_t state = 0;
    std::uint32_t stateOnceInstalled = kServiceRunning;
    std::int32_t installResult = 0;
    std::int32_t uninstallResult = 0;
    std::string fileAtInstall;

    void SetUp() override {
        system.service = [this](int) { return state; };
        system.elevated = [this](const Command& command) {
            if (command[2] == "/installtunnelservice") {
                fileAtInstall = test::readFile(command[3]);
                if (installResult == 0) state = stateOnceInstalled;
                return installResult;
            }
            if (uninstallResult != kPromptRefused) state = 0;
            return uninstallResult;
        };
    }
    bool fileExists() { return std::filesystem::exists(configurationPath()); }
};

TEST_F(WireGuardServiceTunnelTest, UpWritesTheFileInstallsTheServiceAndWaitsUntilItRuns) {
    int runningFrom = 4;
    system.service = [&](int ask) { return ask == 0 ? 0u : (ask < runningFrom ? 2u : state); };
    tunnel.up(SecretText(kConfiguration));
    EXPECT_EQ(system.commands, std::vector<Command>{install()});
    EXPECT_EQ(fileAtInstall, kConfiguration);
    EXPECT_EQ(test::readFile(configurationPath()), kConfiguration);
    // One ask before, three polls before it ran, the one that saw it run, the final check.
    EXPECT_EQ(system.serviceAsks, 6);
    EXPECT_EQ(system.pauses, 3);
    EXPECT_TRUE(tunnel.isUp());
    EXPECT_TRUE(tunnel.blocksOutside());
    EXPECT_TRUE(tunnel.usesWireGuard());
}

TEST_F(WireGuardServiceTunnelTest, UpOverARunningServiceTakesItDownFirst) {
    state = kServiceRunning;
    test::writeFile(configurationPath(), "old keys");
    tunnel.up(SecretText(kConfiguration));
    EXPECT_EQ(system.commands, (std::vector<Command>{uninstall(), install()}));
    EXPECT_EQ(fileAtInstall, kConfiguration);
}

TEST_F(WireGuardServiceTunnelTest, AFailedInstallLeavesNoFile) {
    const struct {
        std::int32_t result;
        const char* sentence;
    } cases[] = {
        {kPromptRefused, kNotAllowed},
        {kNotStarted, kDidNotStart},
        {1, kDidNotStart},
        {kStillActive, kDidNotStart},
    };
    for (const auto& c : cases) {
        system.commands.clear();
        installResult = c.result;
        EXPECT_EQ(refusal([&] { tunnel.up(SecretText(kConfiguration)); }), c.sentence) << c.result;
        EXPECT_EQ(fileAtInstall, kConfiguration);
        EXPECT_FALSE(fileExists()) << c.result;
        EXPECT_EQ(system.commands, std::vector<Command>{install()});
        EXPECT_EQ(system.pauses, 0);
    }
}

TEST_F(WireGuardServiceTunnelTest, AServiceThatNeverRunsIsPolledFiftyTimesThenRemoved) {
    stateOnceInstalled = 2;  // start pending, for ever
    int asksBeforeUninstall = -1;
    system.elevated = [&](const Command& command) {
        if (command[2] == "/installtunnelservice") {
            state = stateOnceInstalled;
        } else {
            asksBeforeUninstall = system.serviceAsks;
            state = 0;
        }
        return 0;
    };
    EXPECT_EQ(refusal([&] { tunnel.up(SecretText(kConfiguration)); }), kDidNotStart);
    EXPECT_EQ(system.commands, (std::vector<Command>{install(), uninstall()}));
    // One ask before installing, 50 polls, one final check, and down's own ask.
    EXPECT_EQ(asksBeforeUninstall, 53);
    EXPECT_EQ(system.paused, std::chrono::milliseconds(50 * 200));
    EXPECT_FALSE(fileExists());
}

TEST_F(WireGuardServiceTunnelTest, ARefusedCleanUpPromptIsWhatTheCallerHears) {
    stateOnceInstalled = 1;  // stopped
    uninstallResult = kPromptRefused;
    EXPECT_EQ(refusal([&] { tunnel.up(SecretText(kConfiguration)); }), kNotAllowed);
    // The service stays, and so does the file it was given.
    EXPECT_TRUE(fileExists());
}

TEST_F(WireGuardServiceTunnelTest, UpStopsWhenTheStaleServiceCannotBeRemoved) {
    state = 1;
    uninstallResult = kPromptRefused;
    EXPECT_EQ(refusal([&] { tunnel.up(SecretText(kConfiguration)); }), kNotAllowed);
    EXPECT_EQ(system.commands, std::vector<Command>{uninstall()});
    EXPECT_FALSE(fileExists());
}

TEST_F(WireGuardServiceTunnelTest, DownWithoutAServiceOnlyShredsTheFile) {
    test::writeFile(configurationPath(), kConfiguration);
    tunnel.down();
    EXPECT_TRUE(system.commands.empty());
    EXPECT_EQ(system.serviceAsks, 1);
    EXPECT_FALSE(fileExists());
    EXPECT_NO_THROW(tunnel.forget());
    EXPECT_TRUE(system.commands.empty());
}

TEST_F(WireGuardServiceTunnelTest, DownUninstallsWaitsAndShreds) {
    state = kServiceRunning;
    test::writeFile(configurationPath(), kConfiguration);
    // Gone only after a few asks, as a stopping service is.
    system.elevated = [&](const Command&) { return 0; };
    system.service = [&](int ask) { return ask < 4 ? kServiceRunning : 0u; };
    tunnel.down();
    EXPECT_EQ(system.commands, std::vector<Command>{uninstall()});
    EXPECT_EQ(system.pauses, 3);
    EXPECT_FALSE(fileExists());
}

TEST_F(WireGuardServiceTunnelTest, DownReportsOnlyARefusedPrompt) {
    state = kServiceRunning;
    test::writeFile(configurationPath(), kConfiguration);
    uninstallResult = kPromptRefused;
    EXPECT_EQ(refusal([&] { tunnel.down(); }), kNotAllowed);
    EXPECT_TRUE(fileExists());
    EXPECT_EQ(system.pauses, 0);

    // wireguard.exe failing is accepted: the wait runs out and the file goes anyway.
    system.elevated = [](const Command&) { return 1; };
    EXPECT_NO_THROW(tunnel.down());
    EXPECT_EQ(system.pauses, 50);
    EXPECT_FALSE(fileExists());
}

}  // namespace
}  // namespace qm
