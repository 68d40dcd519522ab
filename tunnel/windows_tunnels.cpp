#include "tunnel/windows_tunnels.h"

#include <settings.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "servers/errors.h"
#include "state/app_folder.h"
#include "state/files.h"
#include "state/utf8_path.h"
#include "tunnel/every_step.h"
#include "tunnel/polling.h"
#include "tunnel/sha1.h"
#include "tunnel/wireguard_configuration.h"

namespace qm {

using servers::Refused;

namespace {

constexpr char kTunnelName[] = "Quillmere";
constexpr char kQuotedEntry[] = "'Quillmere'";

constexpr char kNotAllowedWireGuard[] =
    "Windows did not allow it. Turning the tunnel on or off needs an administrator of this "
    "computer.";
constexpr char kWireGuardDidNotStart[] = "WireGuard did not start the tunnel";
constexpr char kUntrustedAuthority[] = "the tunnel server sent an authority the app will not trust";
constexpr char kNotAllowedAuthority[] =
    "Windows did not allow it. The first connection needs an administrator of this computer, "
    "once.";
constexpr char kAuthorityNotAdded[] =
    "Windows did not add the tunnel's authority to this computer.";
constexpr char kNotAllowedRemoval[] =
    "Windows did not allow it. Removing the tunnel's authority needs an administrator of this "
    "computer.";
constexpr char kAuthorityNotRemoved[] =
    "Windows did not remove the tunnel's authority from this computer.";
constexpr char kEntryNotAdded[] = "Windows did not let the app add its VPN entry on this computer.";
constexpr char kNetworkBlocks[] =
    "This network does not let the tunnel through. Try another network.";
constexpr char kProofRefused[] = "Windows did not accept the tunnel server's proof of who it is.";

// The service host stands between single quotes in a PowerShell command and in a web address:
// a build whose setting is anything but a plain host name must not compile.
constexpr bool isPlainHostName(std::string_view host) {
    if (host.empty()) return false;
    for (const char c : host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!plain) return false;
    }
    return true;
}
static_assert(isPlainHostName(settings::serviceHost), "the service host must be a plain host name");

// The authority's copy kept while Windows trusts it, so that forgetting knows what to remove.
std::filesystem::path authorityFile() { return appFolder() / "tunnel-authority.cer"; }

// certutil names a certificate in a store by its SHA-1 thumbprint: hexadecimal of the DER's hash.
std::string thumbprint(std::string_view certificate) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : sha1(certificate)) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0f];
    }
    return text;
}

}  // namespace

// WireGuard for Windows' tunnel service.

bool WireGuardWindowsTunnel::isUp() {
    return system_.serviceState(kWireGuardService) == kServiceRunning;
}

void WireGuardWindowsTunnel::up(const SecretText& configuration) {
    // A stale service of the same name, and its file, go first; so does whatever an earlier run
    // left behind (the window closed during the prompt, say), since it holds old keys.
    if (system_.serviceState(kWireGuardService) != 0) down();
    shredConfiguration();
    const auto path = configurationPath();
    replaceFile(path, configuration.view());
    {
        ShredConfigurationOnExit shred;
        const std::int32_t result = system_.runElevated(system_.wireGuardProgram(),
                                                        {"/installtunnelservice", utf8Text(path)});
        if (result == kPromptRefused) throw Refused(kNotAllowedWireGuard);
        if (result != 0) throw Refused(kWireGuardDidNotStart);
        shred.keep();
    }
    poll(
        system_, [this] { return system_.serviceState(kWireGuardService); },
        [](std::uint32_t state) { return state == kServiceRunning; });
    if (isUp()) return;
    down();
    throw Refused(kWireGuardDidNotStart);
}

void WireGuardWindowsTunnel::down() {
    if (system_.serviceState(kWireGuardService) != 0) {
        const std::int32_t result = system_.runElevated(system_.wireGuardProgram(),
                                                        {"/uninstalltunnelservice", kTunnelName});
        if (result == kPromptRefused) throw Refused(kNotAllowedWireGuard);
        poll(
            system_, [this] { return system_.serviceState(kWireGuardService); },
            [](std::uint32_t state) { return state == 0; });
    }
    shredConfiguration();
}

// Windows' own IKEv2 client.

std::string BuiltInWindowsTunnel::entryCommand() {
    std::string command = "$ErrorActionPreference='Stop';Remove-VpnConnection -Name ";
    command += kQuotedEntry;
    command += " -Force -ErrorAction SilentlyContinue;Add-VpnConnection -Name ";
    command += kQuotedEntry;
    command += " -ServerAddress '";
    command += settings::serviceHost;
    command +=
        "' -TunnelType Ikev2 -AuthenticationMethod Eap -EncryptionLevel Required "
        "-RememberCredential -Force;Set-VpnConnectionIPsecConfiguration -ConnectionName ";
    command += kQuotedEntry;
    command +=
        " -AuthenticationTransformConstants GCMAES256 -CipherTransformConstants GCMAES256 "
        "-EncryptionMethod AES256 -IntegrityCheckMethod SHA256 -DHGroup ECP256 -PfsGroup ECP256 "
        "-Force";
    return command;
}

bool BuiltInWindowsTunnel::builtInConnected() {
    const ProcessResult listed =
        system_.runHidden({utf8Text(system_.systemProgram(L"rasdial.exe"))});
    return listed.exitCode == 0 && listed.output.find(kTunnelName) != std::string::npos;
}

ProcessResult BuiltInWindowsTunnel::runPowerShell(const std::string& command) {
    return system_.runHidden(
        {utf8Text(system_.systemProgram(L"WindowsPowerShell\\v1.0\\powershell.exe")), "-NoProfile",
         "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", command});
}

void BuiltInWindowsTunnel::trustAuthority(const std::string& certificate) {
    if (!system_.isConfinedAuthority(certificate, settings::serviceHost)) {
        throw Refused(kUntrustedAuthority);
    }
    const auto file = authorityFile();
    replaceFile(file, certificate);
    std::int32_t result = kNotStarted;
    {
        // The copy stays only while Windows trusts the authority: forgetting removes both.
        struct RemoveUnlessTrusted {
            TunnelSystem& system;
            const std::filesystem::path& file;
            const std::string& certificate;
            ~RemoveUnlessTrusted() {
                if (system.isAuthorityTrusted(certificate)) return;
                std::error_code ignored;
                std::filesystem::remove(file, ignored);
            }
        } remove{system_, file, certificate};
        result = system_.runElevated(system_.systemProgram(L"certutil.exe"),
                                     {"-addstore", "Root", utf8Text(file)});
    }
    if (result == kPromptRefused) throw Refused(kNotAllowedAuthority);
    if (result != 0 || !system_.isAuthorityTrusted(certificate)) throw Refused(kAuthorityNotAdded);
}

void BuiltInWindowsTunnel::up(const SecretText&) {
    const servers::HttpReply reply = system_.fetch(std::string("https://") + settings::serviceHost +
                                                   "/download/tunnel-authority.cer");
    if (reply.status != 200 || reply.body.empty()) throw servers::NotYet();
    if (!system_.isAuthorityTrusted(reply.body)) trustAuthority(reply.body);

    if (runPowerShell(entryCommand()).exitCode != 0) throw Refused(kEntryNotAdded);

    // The sign-in is one of the program's own constants, readable in the program file itself:
    // zeroing this copy of it would hide nothing.
    const std::vector<std::string> dial{utf8Text(system_.systemProgram(L"rasdial.exe")),
                                        kTunnelName, settings::tunnelUser,
                                        settings::tunnelPassword};
    const std::int32_t code = system_.runHidden(dial).exitCode;
    switch (code) {
        case 0:
            return;
        case 809:
        case 13805:
            throw Refused(kNetworkBlocks);
        case 13801:
            throw Refused(kProofRefused);
        default:
            throw Refused("Windows could not connect the tunnel (its error " +
                          std::to_string(code) + ").");
    }
}

void BuiltInWindowsTunnel::down() {
    if (!builtInConnected()) return;
    system_.runHidden(
        {utf8Text(system_.systemProgram(L"rasdial.exe")), kTunnelName, "/disconnect"});
}

void BuiltInWindowsTunnel::forget() {
    everyStep([this] { down(); },
              [this] {
                  runPowerShell(std::string("Remove-VpnConnection -Name ") + kQuotedEntry +
                                " -Force -ErrorAction SilentlyContinue");
              },
              [this] { distrustAuthority(); });
}

void BuiltInWindowsTunnel::distrustAuthority() {
    const auto file = authorityFile();
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return;
    const std::string certificate = readWholeFile(file);
    if (system_.isAuthorityTrusted(certificate)) {
        const std::int32_t result = system_.runElevated(
            system_.systemProgram(L"certutil.exe"), {"-delstore", "Root", thumbprint(certificate)});
        if (result == kPromptRefused) throw Refused(kNotAllowedRemoval);
        if (system_.isAuthorityTrusted(certificate)) throw Refused(kAuthorityNotRemoved);
    }
    std::filesystem::remove(file, error);
}

// The choice between them.

bool WindowsTunnel::wireGuardInstalled() {
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(system_.wireGuardProgram(), error);
    return regular && !error;
}

Tunnel& WindowsTunnel::chosen() {
    if (wireGuardInstalled()) return wireGuard_;
    return builtIn_;
}

bool WindowsTunnel::isUp() { return wireGuard_.isUp() || builtIn_.isUp(); }

void WindowsTunnel::down() {
    // Both halves are looked at: whichever exists goes down, even if WireGuard for Windows was
    // installed or removed since, or its service is stuck starting or stopping.
    everyStep([this] { wireGuard_.down(); }, [this] { builtIn_.down(); });
}

void WindowsTunnel::forget() {
    // Whatever was installed or removed since the tunnel went up, every half is undone, and the
    // keys' file goes even when a prompt was refused.
    everyStep([this] { wireGuard_.forget(); }, [this] { builtIn_.forget(); },
              [] { shredConfiguration(); });
}

}  // namespace qm
