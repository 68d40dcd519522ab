#include "tunnel/linux_tunnel.h"

#include <system_error>

#include "base/errors.h"
#include "state/files.h"
#include "state/utf8_path.h"
#include "base/every_step.h"
#include "tunnel/polling.h"
#include "tunnel/wireguard_configuration.h"

namespace qm {

using servers::Refused;

namespace {

constexpr char kNotAllowed[] =
    "This computer did not allow it. Turning the tunnel on or off needs an administrator of this "
    "computer.";
constexpr char kDidNotStart[] = "WireGuard did not start the tunnel";
constexpr char kDidNotStop[] = "WireGuard did not take the tunnel down.";

constexpr char kNoWireGuard[] =
    "WireGuard is not installed on this computer. Install wireguard-tools to use the tunnel.";
constexpr char kNoResolvconf[] =
    "The tunnel's name server needs resolvconf, which this computer lacks. Install openresolv "
    "to use the tunnel.";
constexpr char kNoPrompt[] =
    "Turning the tunnel on or off needs an administrator, and this computer has no pkexec to ask "
    "one. Install pkexec to use the tunnel.";

// What wg-quick needs to undo a tunnel whose file is gone: no keys, and a DNS line so that it
// takes the tunnel's name server back out of the resolver too.
constexpr char kUndoOnly[] = "[Interface]\nDNS = 10.66.4.1\n";

}  // namespace

std::string WireGuardLinuxTunnel::missing() {
    if (system_.findProgram("wg-quick").empty()) return kNoWireGuard;
    if (system_.findProgram("resolvconf").empty()) return kNoResolvconf;
    if (!system_.isAdministrator() && system_.findProgram("pkexec").empty()) return kNoPrompt;
    return {};
}

std::string WireGuardLinuxTunnel::missingLink() {
    const bool wireGuardPiece =
        system_.findProgram("wg-quick").empty() || system_.findProgram("resolvconf").empty();
    return wireGuardPiece ? kWireGuardInstallPage : "";
}

std::int32_t WireGuardLinuxTunnel::wgQuick(const char* verb, const std::filesystem::path& file) {
    const auto program = system_.findProgram("wg-quick");
    if (program.empty()) return kNotStarted;
    return system_.runElevated(program, {verb, utf8Text(file)});
}

void WireGuardLinuxTunnel::up(const SecretText& configuration) {
    // A tunnel of the same name, and its file, go first.
    if (system_.linkState(kLinuxInterface) != LinkState::Absent) down();
    // Whatever an earlier run left behind holds old keys: gone before the new ones are written.
    shredConfiguration();
    const auto path = configurationPath();
    replaceFile(path, configuration.view());
    {
        ShredConfigurationOnExit shred;
        const std::int32_t result = wgQuick("up", path);
        if (result == kPromptRefused) throw Refused(kNotAllowed);
        if (result != 0) {
            // wg-quick undoes a failed start itself; should it not have, nothing half-made stays.
            if (system_.linkState(kLinuxInterface) != LinkState::Absent) down();
            throw Refused(kDidNotStart);
        }
        shred.keep();
    }
    poll(
        system_, [this] { return system_.linkState(kLinuxInterface); },
        [](LinkState state) { return state == LinkState::Up; });
    if (isUp()) return;
    down();
    throw Refused(kDidNotStart);
}

void WireGuardLinuxTunnel::down() {
    const auto path = configurationPath();
    if (system_.linkState(kLinuxInterface) != LinkState::Absent) {
        std::error_code error;
        if (!std::filesystem::exists(path, error)) replaceFile(path, kUndoOnly);
        if (wgQuick("down", path) == kPromptRefused) throw Refused(kNotAllowed);
        poll(
            system_, [this] { return system_.linkState(kLinuxInterface); },
            [](LinkState state) { return state == LinkState::Absent; });
    }
    shredConfiguration();
    if (system_.linkState(kLinuxInterface) != LinkState::Absent) throw Refused(kDidNotStop);
}

void WireGuardLinuxTunnel::forget() {
    everyStep([this] { down(); }, [] { shredConfiguration(); });
}

}  // namespace qm
