// The Windows program's WireGuard tunnel: WireGuard for Windows' tunnel service, installed from a
// configuration file through the administrator's prompt. It asks the system only what
// WireGuardServiceSystem offers, so its decisions build everywhere and a recording system drives
// them in the tests. Private to the tunnel module; the rest of the program knows only Tunnel and
// platformTunnel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/polling.h"
#include "tunnel/tunnel.h"

namespace qm {

// The service manager's state of a running service.
inline constexpr std::uint32_t kServiceRunning = 4;

// What the WireGuard service tunnel asks of the system.
class WireGuardServiceSystem : public PausingSystem {
public:
    // wireguard.exe under the 64-bit Program Files folder; whether it exists is not asked here.
    virtual std::filesystem::path wireGuardProgram() = 0;
    // The file name joined to the Windows system folder.
    virtual std::filesystem::path systemProgram(std::wstring_view name) = 0;
    // The program run as administrator: its exit code, kPromptRefused or kNotStarted.
    virtual std::int32_t runElevated(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) = 0;
    // The service's current state (kServiceRunning while it runs), or 0 when it does not exist.
    virtual std::uint32_t serviceState(std::wstring_view name) = 0;
};

class WireGuardServiceTunnel final : public Tunnel {
public:
    explicit WireGuardServiceTunnel(WireGuardServiceSystem& system) : system_(system) {}

    // Never asked: the choosing tunnel answers for them.
    std::string missing() override { return {}; }
    std::string missingLink() override { return {}; }
    bool isUp() override;
    void up(const SecretText& configuration) override;
    void down() override;
    void forget() override { down(); }
    bool blocksOutside() override { return true; }
    bool usesWireGuard() override { return true; }

    // The one elevated step that replaces a tunnel service of ours (running or stale) with one
    // from the configuration file: Windows PowerShell's script that uninstalls the old, waits for
    // it to go, installs the new and ends with the install's exit code.
    static std::string replaceScript(const std::filesystem::path& wireGuard,
                                     const std::filesystem::path& configuration);

private:
    WireGuardServiceSystem& system_;
};

}  // namespace qm
