#include "tunnel/choosing_tunnel.h"

#include <filesystem>
#include <system_error>

#include "base/every_step.h"
#include "tunnel/wireguard_configuration.h"

namespace qm {

bool ChoosingTunnel::wireGuardInstalled() {
    std::error_code error;
    const bool regular =
        std::filesystem::is_regular_file(wireGuardSystem_.wireGuardProgram(), error);
    return regular && !error;
}

Tunnel& ChoosingTunnel::chosen() {
    if (wireGuardInstalled()) return wireGuard_;
    return ikev2_;
}

bool ChoosingTunnel::isUp() { return wireGuard_.isUp() || ikev2_.isUp(); }

void ChoosingTunnel::down() {
    // Both halves are looked at: whichever exists goes down, even if WireGuard for Windows was
    // installed or removed since, or its service is stuck starting or stopping.
    everyStep([this] { wireGuard_.down(); }, [this] { ikev2_.down(); });
}

void ChoosingTunnel::forget() {
    // Whatever was installed or removed since the tunnel went up, every half is undone, and the
    // keys' file goes even when a prompt was refused.
    everyStep([this] { wireGuard_.forget(); }, [this] { ikev2_.forget(); },
              [] { shredConfiguration(); });
}

}  // namespace qm
