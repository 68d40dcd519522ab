#include "tunnel/choosing_tunnel.h"

#include <gtest/gtest.h>
#include <settings.h>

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
const char kConfiguration[] = "[Interface]\nPrivateKey = secret\n";

class ChoosingTunnelTest : public ::testing::Test {
protected:
    test::ScratchFolder scratch;
    test::FakeSystem system;
    ChoosingTunnel tunnel{system, system};
    std::uint32_t wireGuardState = 0;
    bool builtInConnected = false;

    void SetUp() override {
        system.wireGuardPath = scratch / "WireGuard" / "wireguard.exe";
        system.service = [this](int) { return wireGuardState; };
        system.hidden = [this](const Command&) {
            return ProcessResult{0, builtInConnected ? "Quillmere" : ""};
        };
        system.trusted = true;
    }
    void installWireGuard() {
        std::filesystem::create_directories(system.wireGuardPath.parent_path());
        test::writeFile(system.wireGuardPath, "MZ");
    }
    bool ran(const std::string& argument) {
        for (const auto& command : system.commands) {
            for (const auto& part : command) {
                if (part == argument) return true;
            }
        }
        return false;
    }
};

TEST_F(ChoosingTunnelTest, ChoosesWireGuardOnlyWhileItsProgramIsARegularFile) {
    EXPECT_FALSE(tunnel.usesWireGuard());
    EXPECT_FALSE(tunnel.blocksOutside());

    installWireGuard();
    EXPECT_TRUE(tunnel.usesWireGuard());
    EXPECT_TRUE(tunnel.blocksOutside());

    std::filesystem::remove(system.wireGuardPath);
    EXPECT_FALSE(tunnel.usesWireGuard());

    std::filesystem::create_directories(system.wireGuardPath);
    EXPECT_FALSE(tunnel.usesWireGuard());
    EXPECT_FALSE(tunnel.blocksOutside());
    EXPECT_EQ(tunnel.missing(), "");
    EXPECT_EQ(tunnel.missingLink(), "");
}

TEST_F(ChoosingTunnelTest, UpGoesToTheChosenTunnel) {
    tunnel.up(SecretText());
    EXPECT_EQ(system.fetched.size(), 1u);
    EXPECT_TRUE(ran(settings::tunnelUser));
    EXPECT_FALSE(ran("/installtunnelservice"));

    installWireGuard();
    system.commands.clear();
    system.elevated = [&](const Command&) {
        wireGuardState = kServiceRunning;
        return 0;
    };
    tunnel.up(SecretText(kConfiguration));
    EXPECT_EQ(system.fetched.size(), 1u);
    EXPECT_TRUE(ran("/installtunnelservice"));
    EXPECT_EQ(test::readFile(configurationPath()), kConfiguration);
}

// WireGuard for Windows blocks what leaves outside the tunnel only while one peer takes every
// address: leaving the local networks out would lift the whole block. Neither tunnel offers them,
// and an up that asks for them installs the very same configuration.
TEST_F(ChoosingTunnelTest, OffersNoLocalNetworkAndAnUpAskingForItChangesNothing) {
    EXPECT_FALSE(tunnel.offersLocalNetwork());
    installWireGuard();
    EXPECT_FALSE(tunnel.offersLocalNetwork());
    system.elevated = [&](const Command&) {
        wireGuardState = kServiceRunning;
        return 0;
    };
    tunnel.upWithLocalNetwork(SecretText(kConfiguration), true);
    EXPECT_TRUE(ran("/installtunnelservice"));
    EXPECT_EQ(test::readFile(configurationPath()), kConfiguration);
    const auto ranBefore = system.commands.size();
    tunnel.letLocalNetwork(true);
    EXPECT_EQ(system.commands.size(), ranBefore);
}

TEST_F(ChoosingTunnelTest, IsUpAndDownLookAtBothTunnels) {
    installWireGuard();
    builtInConnected = true;
    EXPECT_TRUE(tunnel.isUp());
    tunnel.down();
    EXPECT_TRUE(ran("/disconnect"));
    EXPECT_FALSE(ran("/uninstalltunnelservice"));

    // The service still runs although wireguard.exe is gone: it is seen and still removed.
    std::filesystem::remove(system.wireGuardPath);
    builtInConnected = false;
    wireGuardState = kServiceRunning;
    EXPECT_TRUE(tunnel.isUp());
    system.commands.clear();
    system.elevated = [&](const Command&) {
        wireGuardState = 0;
        return kNotStarted;
    };
    tunnel.down();
    EXPECT_TRUE(ran("/uninstalltunnelservice"));
    EXPECT_FALSE(tunnel.isUp());
}

TEST_F(ChoosingTunnelTest, DownAndForgetTryEveryHalfAndReportTheFirstRefusal) {
    installWireGuard();
    wireGuardState = kServiceRunning;
    builtInConnected = true;
    system.elevated = [](const Command&) { return kPromptRefused; };
    EXPECT_EQ(refusal([&] { tunnel.down(); }), kNotAllowed);
    EXPECT_TRUE(ran("/disconnect"));

    system.commands.clear();
    test::writeFile(configurationPath(), "keys");
    EXPECT_EQ(refusal([&] { tunnel.forget(); }), kNotAllowed);
    EXPECT_TRUE(ran("/disconnect"));
    EXPECT_TRUE(ran("Remove-VpnConnection -Name 'Quillmere' -Force -ErrorAction SilentlyContinue"));
    EXPECT_FALSE(std::filesystem::exists(configurationPath())) << "the keys outlived forget";
}

TEST_F(ChoosingTunnelTest, AServiceThatExistsInAnyStateIsRemovedWhateverWasUninstalled) {
    // WireGuard for Windows was removed after a connect, and its service is stuck, not running.
    const std::uint32_t kStopped = 1;
    for (const bool forgetting : {false, true}) {
        system.commands.clear();
        wireGuardState = kStopped;
        auto leftover = configurationPath();
        leftover += ".new";
        test::writeFile(configurationPath(), "keys");
        test::writeFile(leftover, "keys");
        system.elevated = [&](const Command&) {
            wireGuardState = 0;
            return kNotStarted;
        };
        if (forgetting) {
            tunnel.forget();
        } else {
            tunnel.down();
        }
        EXPECT_TRUE(ran("/uninstalltunnelservice")) << forgetting;
        EXPECT_FALSE(std::filesystem::exists(configurationPath())) << forgetting;
        EXPECT_FALSE(std::filesystem::exists(leftover)) << forgetting;
    }
}

TEST_F(ChoosingTunnelTest, ForgetWithNothingSetUpCompletes) {
    EXPECT_NO_THROW(tunnel.forget());
    installWireGuard();
    EXPECT_NO_THROW(tunnel.forget());
    EXPECT_FALSE(ran("/uninstalltunnelservice"));
    EXPECT_FALSE(ran("/disconnect"));
    EXPECT_TRUE(ran("Remove-VpnConnection -Name 'Quillmere' -Force -ErrorAction SilentlyContinue"));
}

}  // namespace
}  // namespace qm
