#include "tunnel/wireguard_service_tunnel.h"

#include "base/errors.h"
#include "base/on_scope_exit.h"
#include "base/tunnel_network.h"
#include "state/files.h"
#include "state/utf8_path.h"
#include "tunnel/system_programs.h"
#include "tunnel/wireguard_configuration.h"

namespace qm {

using servers::Refused;

namespace {

constexpr char kNotAllowed[] =
    "Windows did not allow it. Turning the tunnel on or off needs an administrator of this "
    "computer.";
constexpr char kDidNotStart[] = "WireGuard did not start the tunnel";

// The tunnel service WireGuard for Windows runs, named after the configuration file's base name
// (the tunnel's name, plain ASCII).
std::wstring serviceName() {
    std::wstring name = L"WireGuardTunnel$";
    for (const char c : std::string_view(kTunnelName)) name += static_cast<wchar_t>(c);
    return name;
}

}  // namespace

bool WireGuardServiceTunnel::isUp() {
    return system_.serviceState(serviceName()) == kServiceRunning;
}

void WireGuardServiceTunnel::up(const SecretText& configuration) {
    // A stale service of the same name, and its file, go first; so does whatever an earlier run
    // left behind (the window closed during the prompt, say), since it holds old keys.
    if (system_.serviceState(serviceName()) != 0) down();
    shredConfiguration();
    const auto path = configurationPath();
    replaceFile(path, configuration.view());
    {
        // The file holds the keys in the clear: it stays only while a tunnel runs from it.
        OnScopeExit shred(&shredConfiguration);
        const std::int32_t result = system_.runElevated(system_.wireGuardProgram(),
                                                        {"/installtunnelservice", utf8Text(path)});
        if (result == kPromptRefused) throw Refused(kNotAllowed);
        if (result != 0) throw Refused(kDidNotStart);
        shred.dismiss();
    }
    poll(
        system_, [this] { return system_.serviceState(serviceName()); },
        [](std::uint32_t state) { return state == kServiceRunning; });
    if (isUp()) return;
    down();
    throw Refused(kDidNotStart);
}

void WireGuardServiceTunnel::down() {
    if (system_.serviceState(serviceName()) != 0) {
        const std::int32_t result = system_.runElevated(system_.wireGuardProgram(),
                                                        {"/uninstalltunnelservice", kTunnelName});
        if (result == kPromptRefused) throw Refused(kNotAllowed);
        poll(
            system_, [this] { return system_.serviceState(serviceName()); },
            [](std::uint32_t state) { return state == 0; });
    }
    shredConfiguration();
}

}  // namespace qm
