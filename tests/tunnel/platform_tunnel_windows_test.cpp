#include <gtest/gtest.h>

#include "tests/support/scratch_folder.h"
#include "tunnel/system_programs.h"
#include "tunnel/tunnel.h"
#include "tunnel/wireguard_configuration.h"

namespace qm {
namespace {

// The program's own tunnel over the real system: WireGuard for Windows counts as installed while
// its program is a file under the 64-bit Program Files folder, here the tests' own Wine prefix's.
TEST(WindowsPlatformTunnel, ChoosesByTheInstalledProgramAndForgetsWithNothingSetUp) {
    test::ScratchFolder scratch;
    const auto program = wireGuardProgram();
    ASSERT_FALSE(std::filesystem::exists(program)) << "this prefix has WireGuard installed";

    Tunnel& tunnel = platformTunnel();
    EXPECT_EQ(&tunnel, &platformTunnel());
    EXPECT_EQ(tunnel.missing(), "");
    EXPECT_EQ(tunnel.missingLink(), "");
    EXPECT_FALSE(tunnel.usesWireGuard());
    EXPECT_FALSE(tunnel.blocksOutside());
    EXPECT_FALSE(tunnel.isUp());
    EXPECT_NO_THROW(tunnel.forget());

    std::filesystem::create_directories(program.parent_path());
    test::writeFile(program, "MZ");
    EXPECT_TRUE(tunnel.usesWireGuard());
    EXPECT_TRUE(tunnel.blocksOutside());
    // With no tunnel service installed, forgetting only shreds a configuration file left over.
    test::writeFile(configurationPath(), "[Interface]\n");
    EXPECT_NO_THROW(tunnel.forget());
    EXPECT_FALSE(std::filesystem::exists(configurationPath()));
    EXPECT_NO_THROW(tunnel.down());
    EXPECT_FALSE(tunnel.isUp());

    std::filesystem::remove_all(program.parent_path());
}

}  // namespace
}  // namespace qm
