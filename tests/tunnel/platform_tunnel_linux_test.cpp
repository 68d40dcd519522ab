#include <gtest/gtest.h>

#include "servers/errors.h"
#include "tunnel/tunnel.h"

namespace qm {
namespace {

TEST(LinuxPlatformTunnel, SaysPlainlyThatItIsNotAvailableYet) {
    Tunnel& tunnel = platformTunnel();
    EXPECT_EQ(&tunnel, &platformTunnel());
    EXPECT_EQ(tunnel.missing(), "The tunnel is not available on this computer yet.");
    EXPECT_FALSE(tunnel.isUp());
    EXPECT_TRUE(tunnel.usesWireGuard());
    try {
        tunnel.up(SecretText("[Interface]\n"));
        FAIL() << "up must refuse";
    } catch (const servers::Refused& refused) {
        EXPECT_EQ(refused.what(), tunnel.missing());
    }
    EXPECT_NO_THROW(tunnel.down());
    EXPECT_NO_THROW(tunnel.forget());
    EXPECT_FALSE(tunnel.isUp());
}

}  // namespace
}  // namespace qm
