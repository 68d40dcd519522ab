#include "tunnel/wireguard_service_tunnel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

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
// The one elevated step that replaces a service of ours: PowerShell's script, as the tunnel makes it.
std::string replacement() {
    return WireGuardServiceTunnel::replaceScript("Program Files/WireGuard/wireguard.exe",
                                                 configurationPath());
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
    std::int32_t replaceResult = 0;
    std::string fileAtInstall;

    void SetUp() override {
        system.service = [this](int) { return state; };
        system.elevated = [this](const Command& command) {
            if (!test::elevatedScript(command).empty()) {
                fileAtInstall = test::readFile(configurationPath());
                if (replaceResult == 0) state = stateOnceInstalled;
                else if (replaceResult != kPromptRefused) state = 0;
                return replaceResult;
            }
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

// A renewal: the running service is replaced in one elevated step, one prompt; a refused or
// failed step leaves no file (the old service, if it still runs, read its own at its start).
TEST_F(WireGuardServiceTunnelTest, UpOverAServiceOfOursReplacesItInOneElevatedStep) {
    const struct {
        std::uint32_t before;
        std::int32_t result;
        const char* sentence;
    } cases[] = {
        {kServiceRunning, 0, ""},
        {1, 0, ""},  // stopped, left by an earlier run
        {kServiceRunning, kPromptRefused, kNotAllowed},
        {kServiceRunning, 1, kDidNotStart},
        {kServiceRunning, kNotStarted, kDidNotStart},
    };
    for (const auto& c : cases) {
        system.commands.clear();
        state = c.before;
        replaceResult = c.result;
        fileAtInstall.clear();
        test::writeFile(configurationPath(), "old keys");
        EXPECT_EQ(refusal([&] { tunnel.up(SecretText(kConfiguration)); }), c.sentence) << c.result;
        ASSERT_EQ(system.commands.size(), 1u) << "one prompt, not two";
        EXPECT_EQ(test::elevatedScript(system.commands[0]), replacement());
        EXPECT_EQ(fileAtInstall, kConfiguration) << "the new keys are in place for the install";
        EXPECT_EQ(fileExists(), *c.sentence == 0) << c.result;
        EXPECT_EQ(tunnel.isUp(), c.result == 0 || c.result == kPromptRefused);
    }
}

// The script uninstalls, waits for the service to go, installs from the file and ends with the
// install's code; neither path reaches it as text, so no quote or letter of them can change it.
TEST_F(WireGuardServiceTunnelTest, TheReplacementScriptSpellsItsPathsAsCharacterCodes) {
    const std::filesystem::path hostile(u8"C:/Users/O'Brien \u2019x;$(calc)\"/AppData/Quillmere.conf");
    const std::string script = WireGuardServiceTunnel::replaceScript("C:/WG/wireguard.exe", hostile);
    EXPECT_TRUE(std::all_of(script.begin(), script.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 128; }));
    for (const char* absent : {"Brien", "calc", "WG"}) EXPECT_EQ(script.find(absent), std::string::npos) << absent;
    EXPECT_NE(script.find("8217,120"), std::string::npos) << "the curly quote as its code";
    EXPECT_NE(script.find(powerShellPath(hostile)), std::string::npos);
    const std::vector<std::string> steps = {
        "$ErrorActionPreference='Stop';",
        "$w=" + powerShellPath("C:/WG/wireguard.exe") + ";",
        "Start-Process -FilePath $w -ArgumentList '/uninstalltunnelservice Quillmere' -Wait",
        "Get-Service -Name 'WireGuardTunnel$Quillmere'",
        "Start-Sleep -Milliseconds 200",
        R"(Start-Process -FilePath $w -ArgumentList ('/installtunnelservice "'+$c+'"') -Wait)",
        "exit $p.ExitCode",
    };
    std::size_t at = 0;
    for (const auto& step : steps) {
        const auto found = script.find(step, at);
        EXPECT_NE(found, std::string::npos) << step;
        if (found != std::string::npos) at = found + step.size();
    }
    EXPECT_EQ(powerShellPath("A:\\x"), "(-join [char[]](65,58,92,120))");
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
