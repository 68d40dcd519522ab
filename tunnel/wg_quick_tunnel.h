// The Linux program's tunnel: WireGuard carried by WireGuard's own wg-quick, which our root
// helper runs on a configuration it was handed on standard input, behind a kill switch it holds
// until the tunnel is taken down. It asks the system only what WgQuickSystem offers, so its
// decisions build everywhere and a recording system drives them in the tests. Private to the
// tunnel module; the rest of the program knows only Tunnel and platformTunnel.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/tunnel_network.h"
#include "tunnel/polling.h"
#include "tunnel/system_programs.h"
#include "tunnel/tunnel.h"

namespace qm {

// Where the pieces the tunnel needs are explained.
inline constexpr char kWireGuardInstallPage[] = "https://www.wireguard.com/install/";

// A network interface as the kernel sees it.
enum class LinkState { Absent, Down, Up };

// What the wg-quick tunnel asks of the system.
class WgQuickSystem : public PausingSystem {
public:
    // The program's full path in the system's own program folders, never found through PATH;
    // empty when it is in none of them.
    virtual std::filesystem::path findProgram(std::string_view name) = 0;
    // Whether this process may change the network without asking an administrator.
    virtual bool isAdministrator() = 0;
    virtual LinkState linkState(std::string_view name) = 0;
    // Our tunnel helper, the one that may run as root; empty when it is not installed.
    virtual std::filesystem::path tunnelHelper() = 0;
    // The helper run as root with the verb and the input on its standard input (through pkexec
    // unless this process is root): as runAsAdministrator answers.
    virtual ProcessResult runTunnelHelper(std::string_view verb, std::string_view input) = 0;
    // Whether the kill switch's nftables table is in place.
    virtual bool killSwitchHeld() = 0;
    // The networks this computer is attached to now, as the helper would let them through
    // (networksText of attachedNetworks).
    virtual std::string attachedNetworksText() = 0;
    // What the helper recorded that the block lets through of them (kLocalNetworkRecord, root's);
    // nothing when it lets none of the local network through.
    virtual std::optional<std::string> localNetworksLetThrough() = 0;
    // Held, or perhaps held where this process cannot see (a folder it may not look into).
    virtual bool killSwitchMayBeHeld() { return killSwitchHeld(); }
};

// The Linux system itself; only the Linux build has it.
WgQuickSystem& linuxSystem();

class WgQuickTunnel final : public Tunnel {
public:
    explicit WgQuickTunnel(WgQuickSystem& system) : system_(system) {}

    std::string missing() override;
    std::string missingLink() override;
    // On while the link is up, and while the kill switch still holds after the link died: the
    // computer is then cut off, and the one click that takes the tunnel down lifts the block.
    bool isUp() override;
    void up(const SecretText& configuration) override { upWithLocalNetwork(configuration, false); }
    void down() override;
    void forget() override;
    // True while on only when the kill switch really is in place; while off, when every piece
    // that puts it in place is there (the helper turns nothing on without it).
    bool blocksOutside() override;
    bool usesWireGuard() override { return true; }
    bool cutOff() override;
    // Root needs no prompt, and the helper's polkit action lets the active local session run it
    // without a password.
    bool renewsQuietly() override { return true; }
    // Where there is a block at all: without nftables the local network is reached anyway.
    bool offersLocalNetwork() override { return !system_.findProgram("nft").empty(); }
    void upWithLocalNetwork(const SecretText& configuration, bool localNetwork) override;
    // Asks the helper only when its record of what it lets through differs from the networks
    // as they are now (or from none): the program's watch calls it every round.
    void letLocalNetwork(bool on) override;

private:
    // Runs the helper; a refusal of the prompt or the helper becomes Refused with its sentence.
    ProcessResult helper(std::string_view verb, std::string_view input);
    WgQuickSystem& system_;
};

}  // namespace qm
