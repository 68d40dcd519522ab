// The Windows program's one tunnel: WireGuard for Windows' tunnel service while its program is
// installed, Windows' own IKEv2 client otherwise, chosen afresh at every call. Its decisions build
// everywhere, over the two tunnels' systems. Private to the tunnel module; the rest of the program
// knows only Tunnel and platformTunnel.
#pragma once

#include <string>

#include "tunnel/ikev2_tunnel.h"
#include "tunnel/tunnel.h"
#include "tunnel/wireguard_service_tunnel.h"

namespace qm {

class ChoosingTunnel final : public Tunnel {
public:
    ChoosingTunnel(WireGuardServiceSystem& wireGuardSystem, Ikev2System& ikev2System)
        : wireGuardSystem_(wireGuardSystem), wireGuard_(wireGuardSystem), ikev2_(ikev2System) {}

    // Without WireGuard for Windows the built-in client serves, so nothing is ever missing.
    std::string missing() override { return {}; }
    std::string missingLink() override { return {}; }
    bool isUp() override;
    void up(const SecretText& configuration) override { chosen().up(configuration); }
    void down() override;
    void forget() override;
    bool blocksOutside() override { return chosen().blocksOutside(); }
    bool usesWireGuard() override { return chosen().usesWireGuard(); }

private:
    bool wireGuardInstalled();
    Tunnel& chosen();

    WireGuardServiceSystem& wireGuardSystem_;
    WireGuardServiceTunnel wireGuard_;
    Ikev2Tunnel ikev2_;
};

}  // namespace qm
