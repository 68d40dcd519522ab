// The Linux program's tunnel: WireGuard carried by WireGuard's own wg-quick, which our root
// helper runs on a configuration it was handed on standard input, behind a kill switch it holds
// until the tunnel is taken down. Private to the tunnel module; the rest of the program knows
// only Tunnel and platformTunnel.
#pragma once

#include <string>
#include <string_view>

#include "base/tunnel_network.h"
#include "tunnel/tunnel.h"
#include "tunnel/tunnel_system.h"

namespace qm {

// Where the pieces the tunnel needs are explained.
inline constexpr char kWireGuardInstallPage[] = "https://www.wireguard.com/install/";

class WireGuardLinuxTunnel final : public Tunnel {
public:
    explicit WireGuardLinuxTunnel(TunnelSystem& system) : system_(system) {}

    std::string missing() override;
    std::string missingLink() override;
    // On while the link is up, and while the kill switch still holds after the link died: the
    // computer is then cut off, and the one click that takes the tunnel down lifts the block.
    bool isUp() override;
    void up(const SecretText& configuration) override;
    void down() override;
    void forget() override;
    // True while on only when the kill switch really is in place; while off, when every piece
    // that puts it in place is there (the helper turns nothing on without it).
    bool blocksOutside() override;
    bool usesWireGuard() override { return true; }
    bool cutOff() override;

private:
    // Runs the helper; a refusal of the prompt or the helper becomes Refused with its sentence.
    ProcessResult helper(std::string_view verb, std::string_view input);
    TunnelSystem& system_;
};

}  // namespace qm
