#include "tunnel/wg_quick_tunnel.h"

#include <algorithm>

#include "base/errors.h"
#include "base/every_step.h"
#include "tunnel/polling.h"
#include "tunnel/tunnel_helper.h"
#include "tunnel/wireguard_configuration.h"

namespace qm {

using servers::Refused;

namespace {

constexpr char kNotAllowed[] =
    "This computer did not allow it. Turning the tunnel on or off needs an administrator of this "
    "computer.";
constexpr char kNoAgentSentence[] =
    "Turning the tunnel on or off needs an administrator, and no authentication agent is running "
    "on this desktop to ask for the password. Start your desktop's polkit agent and try again.";
constexpr char kNoPolkitSentence[] =
    "Turning the tunnel on or off needs an administrator, and this computer's polkit service, "
    "which asks for one, could not be reached. Start polkit (the polkitd package) and try again.";
constexpr char kTooLong[] =
    "The administrator's prompt was not answered within two minutes, so nothing was changed.";
constexpr char kDidNotStart[] = "WireGuard did not start the tunnel";
constexpr char kDidNotStop[] = "WireGuard did not take the tunnel down.";
constexpr char kNotChanged[] = "The kill switch could not be changed.";

constexpr char kNoWireGuard[] =
    "WireGuard is not installed on this computer. Install wireguard-tools to use the tunnel.";
constexpr char kNoResolvconf[] =
    "The tunnel's name server needs resolvconf, which this computer lacks. Install openresolv "
    "to use the tunnel.";
constexpr char kNoHelper[] =
    "Quillmere's tunnel helper is not installed on this computer. Install Quillmere's package "
    "to use the tunnel.";
constexpr char kNoPrompt[] =
    "Turning the tunnel on or off needs an administrator, and this computer has no pkexec to ask "
    "one. Install pkexec to use the tunnel.";

// The helper's own sentence: its first line, of a sensible length.
std::string firstLine(const std::string& output) {
    return output.substr(0, std::min<std::size_t>(output.find('\n'), 400));
}

}  // namespace

std::string WgQuickTunnel::missing() {
    if (system_.findProgram("wg-quick").empty()) return kNoWireGuard;
    if (system_.findProgram("resolvconf").empty()) return kNoResolvconf;
    if (system_.tunnelHelper().empty()) return kNoHelper;
    if (!system_.isAdministrator() && system_.findProgram("pkexec").empty()) return kNoPrompt;
    return {};
}

std::string WgQuickTunnel::missingLink() {
    const bool wireGuardPiece =
        system_.findProgram("wg-quick").empty() || system_.findProgram("resolvconf").empty();
    return wireGuardPiece ? kWireGuardInstallPage : "";
}

bool WgQuickTunnel::isUp() {
    return system_.linkState(kTunnelName) == LinkState::Up || system_.killSwitchHeld();
}

bool WgQuickTunnel::cutOff() {
    return system_.linkState(kTunnelName) == LinkState::Absent && system_.killSwitchHeld();
}

bool WgQuickTunnel::blocksOutside() {
    if (system_.findProgram("nft").empty() || system_.tunnelHelper().empty()) return false;
    if (system_.linkState(kTunnelName) != LinkState::Absent) return system_.killSwitchHeld();
    return true;
}

ProcessResult WgQuickTunnel::helper(std::string_view verb, std::string_view input) {
    ProcessResult result = system_.runTunnelHelper(verb, input);
    switch (result.exitCode) {
        case kPromptRefused:
            throw Refused(kNotAllowed);
        case kNoAgent:
            throw Refused(kNoAgentSentence);
        case kNoPolkit:
            throw Refused(kNoPolkitSentence);
        case kStillActive:
            throw Refused(kTooLong);
        case kHelperRefused:
            throw Refused(firstLine(result.output));
        default:
            return result;
    }
}

void WgQuickTunnel::upWithLocalNetwork(const SecretText& configuration, bool localNetwork) {
    // A tunnel already up is replaced by the helper itself, under the same block: one prompt, and
    // nothing in the clear between the two.
    // An earlier version kept the configuration in the program folder: those keys go too. Nothing
    // reads that file any more, so a file that will not go (one another program of this user
    // keeps writing) does not stop the tunnel.
    try {
        shredConfiguration();
    } catch (const std::exception&) {
    }
    const char* verb = localNetwork && offersLocalNetwork() ? kHelperUpLettingLocal : kHelperUp;
    if (helper(verb, configuration.view()).exitCode != 0) {
        // The helper undoes a failed start itself; should it not have, nothing half-made stays.
        if (system_.linkState(kTunnelName) != LinkState::Absent || system_.killSwitchHeld()) {
            down();
        }
        throw Refused(kDidNotStart);
    }
    poll(
        system_, [this] { return system_.linkState(kTunnelName); },
        [](LinkState state) { return state == LinkState::Up; });
    if (system_.linkState(kTunnelName) == LinkState::Up) return;
    down();
    throw Refused(kDidNotStart);
}

void WgQuickTunnel::down() {
    // A block this process cannot see for sure may still cut the computer off: the helper goes.
    if (system_.linkState(kTunnelName) == LinkState::Absent && !system_.killSwitchMayBeHeld()) {
        return;
    }
    const ProcessResult result = helper("down", "");
    poll(
        system_, [this] { return system_.linkState(kTunnelName); },
        [](LinkState state) { return state == LinkState::Absent; });
    if (system_.linkState(kTunnelName) != LinkState::Absent) throw Refused(kDidNotStop);
    if (system_.killSwitchHeld()) {
        const std::string said = firstLine(result.output);
        throw Refused(said.empty() ? "The kill switch could not be lifted." : said);
    }
}

void WgQuickTunnel::letLocalNetwork(bool on) {
    if (!system_.killSwitchHeld()) return;
    const std::optional<std::string> letThrough = system_.localNetworksLetThrough();
    if (on ? letThrough == system_.attachedNetworksText() : !letThrough) return;
    const ProcessResult result = helper(on ? kHelperLocalOn : kHelperLocalOff, "");
    if (result.exitCode != 0) {
        const std::string said = firstLine(result.output);
        throw Refused(said.empty() ? kNotChanged : said);
    }
}

void WgQuickTunnel::forget() {
    everyStep([this] { down(); }, [] { shredConfiguration(); });
}

}  // namespace qm
