#include "tunnel/wireguard_service_tunnel.h"

#include "base/errors.h"
#include "base/on_scope_exit.h"
#include "base/tunnel_network.h"
#include "state/files.h"
#include "state/utf8_path.h"
#include "tunnel/encoded_command.h"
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

std::string WireGuardServiceTunnel::replaceScript(const std::filesystem::path& wireGuard,
                                                  const std::filesystem::path& configuration) {
    std::string script = "$ErrorActionPreference='Stop';$w=" + powerShellPath(wireGuard) +
                         ";$c=" + powerShellPath(configuration) + ";";
    script += "$u=Start-Process -FilePath $w -ArgumentList '/uninstalltunnelservice ";
    script += kTunnelName;
    script += "' -Wait -PassThru -WindowStyle Hidden;";
    // As down() waits for it: at most 50 asks, 200 ms apart.
    script += "for($i=0;$i -lt 50 -and (Get-Service -Name '";
    for (const wchar_t c : serviceName()) script += static_cast<char>(c);
    script += "' -ErrorAction SilentlyContinue);$i++){Start-Sleep -Milliseconds 200};";
    // A Windows path holds no double quote, and this one ends in .conf, not a backslash.
    script += "$p=Start-Process -FilePath $w -ArgumentList ('/installtunnelservice \"'+$c+'\"')"
              " -Wait -PassThru -WindowStyle Hidden;exit $p.ExitCode";
    return script;
}

void WireGuardServiceTunnel::up(const SecretText& configuration) {
    // A service of the same name (the running tunnel, renewed onto a new place, or a stale one)
    // is replaced in the same elevated step as the install: one prompt, not two. Whatever an
    // earlier run left behind holds old keys and goes first.
    const bool replacing = system_.serviceState(serviceName()) != 0;
    if (!replacing) shredConfiguration();
    const auto path = configurationPath();
    replaceFile(path, configuration.view());
    {
        // The file holds the keys in the clear: it stays only while a tunnel runs from it.
        OnScopeExit shred(&shredConfiguration);
        const std::int32_t result =
            replacing
                ? system_.runElevated(system_.systemProgram(kPowerShell),
                                      encodedCommand(replaceScript(system_.wireGuardProgram(), path)))
                : system_.runElevated(system_.wireGuardProgram(),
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
