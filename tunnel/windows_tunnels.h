// The tunnels of the Windows program: WireGuard for Windows' tunnel service, Windows' own IKEv2
// client, and the one that picks between them at every call. Private to the tunnel module; the
// rest of the program knows only Tunnel and platformTunnel.
#pragma once

#include <filesystem>
#include <string>

#include "tunnel/tunnel.h"
#include "tunnel/tunnel_system.h"

namespace qm {

// The tunnel service WireGuard for Windows runs, named after the configuration file.
inline constexpr wchar_t kWireGuardService[] = L"WireGuardTunnel$Quillmere";
// The service manager's state of a running service.
inline constexpr std::uint32_t kServiceRunning = 4;

class WireGuardWindowsTunnel final : public Tunnel {
public:
    explicit WireGuardWindowsTunnel(TunnelSystem& system) : system_(system) {}

    // Never asked: the choosing tunnel answers for them.
    std::string missing() override { return {}; }
    std::string missingLink() override { return {}; }
    bool isUp() override;
    void up(const SecretText& configuration) override;
    void down() override;
    void forget() override { down(); }
    bool blocksOutside() override { return true; }
    bool usesWireGuard() override { return true; }

private:
    TunnelSystem& system_;
};

class BuiltInWindowsTunnel final : public Tunnel {
public:
    explicit BuiltInWindowsTunnel(TunnelSystem& system) : system_(system) {}

    std::string missing() override { return {}; }
    std::string missingLink() override { return {}; }
    bool isUp() override { return builtInConnected(); }
    void up(const SecretText& configuration) override;
    void down() override;
    void forget() override;
    bool blocksOutside() override { return false; }
    bool usesWireGuard() override { return false; }

    // The PowerShell command that removes any old VPN entry and adds it afresh.
    static std::string entryCommand();

private:
    bool builtInConnected();
    ProcessResult runPowerShell(const std::string& command);
    // Checks the authority and has Windows add it to the trusted roots, or throws.
    void trustAuthority(const std::string& certificate);
    // Has Windows remove the authority this program added, if it is still trusted, or throws.
    void distrustAuthority();

    TunnelSystem& system_;
};

class WindowsTunnel final : public Tunnel {
public:
    explicit WindowsTunnel(TunnelSystem& system)
        : system_(system), wireGuard_(system), builtIn_(system) {}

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

    TunnelSystem& system_;
    WireGuardWindowsTunnel wireGuard_;
    BuiltInWindowsTunnel builtIn_;
};

}  // namespace qm
