// The Linux program's tunnel: WireGuard carried by WireGuard's own wg-quick, driven the way the
// Windows program drives WireGuard for Windows. Private to the tunnel module; the rest of the
// program knows only Tunnel and platformTunnel.
#pragma once

#include <filesystem>
#include <string>

#include "tunnel/tunnel.h"
#include "tunnel/tunnel_system.h"

namespace qm {

// The interface wg-quick names after the configuration file "Quillmere.conf".
inline constexpr char kLinuxInterface[] = "Quillmere";
// Where the pieces the tunnel needs are explained.
inline constexpr char kWireGuardInstallPage[] = "https://www.wireguard.com/install/";

class WireGuardLinuxTunnel final : public Tunnel {
public:
    explicit WireGuardLinuxTunnel(TunnelSystem& system) : system_(system) {}

    std::string missing() override;
    std::string missingLink() override;
    bool isUp() override { return system_.linkState(kLinuxInterface) == LinkState::Up; }
    void up(const SecretText& configuration) override;
    void down() override;
    void forget() override;
    // wg-quick routes all of IPv4 and IPv6 into the tunnel, and marks everything else to stay out.
    bool blocksOutside() override { return true; }
    bool usesWireGuard() override { return true; }

private:
    // Runs wg-quick as administrator with the verb and the configuration file.
    std::int32_t wgQuick(const char* verb, const std::filesystem::path& file);
    TunnelSystem& system_;
};

}  // namespace qm
