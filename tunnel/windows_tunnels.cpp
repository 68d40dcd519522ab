#include "tunnel/windows_tunnels.h"

#include <settings.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "keys/wipe.h"
#include "servers/errors.h"
#include "state/app_folder.h"
#include "state/files.h"
#include "state/utf8_path.h"
#include "tunnel/wireguard_configuration.h"

namespace qm {

using servers::Refused;

namespace {

constexpr int kPollRounds = 50;
constexpr std::chrono::milliseconds kPollInterval{200};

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

// Deletes a file when the scope ends, however it ends.
class ShredOnExit {
public:
    explicit ShredOnExit(std::filesystem::path path) : path_(std::move(path)) {}
    ~ShredOnExit() {
        if (armed_) shredFile(path_);
    }
    ShredOnExit(const ShredOnExit&) = delete;
    ShredOnExit& operator=(const ShredOnExit&) = delete;
    void keep() { armed_ = false; }

private:
    std::filesystem::path path_;
    bool armed_ = true;
};

}  // namespace

// WireGuard for Windows' tunnel service.

template <class Done>
void WireGuardWindowsTunnel::poll(Done done) {
    for (int round = 0; round < kPollRounds; ++round) {
        if (done(system_.serviceState(kWireGuardService))) return;
        system_.pause(kPollInterval);
    }
}

bool WireGuardWindowsTunnel::isUp() {
    return system_.serviceState(kWireGuardService) == kServiceRunning;
}

void WireGuardWindowsTunnel::up(const SecretText& configuration) {
    // A stale service of the same name, and its file, go first.
    if (system_.serviceState(kWireGuardService) != 0) down();
    const auto path = configurationPath();
    replaceFile(path, configuration.view());
    {
        // The file holds the keys in the clear: it stays only for a service that took it.
        ShredOnExit shred(path);
        const std::int32_t result = system_.runElevated(system_.wireGuardProgram(),
                                                        {"/installtunnelservice", utf8Text(path)});
        if (result == kPromptRefused) throw Refused(kNotAllowedWireGuard);
        if (result != 0) throw Refused(kWireGuardDidNotStart);
        shred.keep();
    }
    poll([](std::uint32_t state) { return state == kServiceRunning; });
    if (isUp()) return;
    down();
    throw Refused(kWireGuardDidNotStart);
}

void WireGuardWindowsTunnel::down() {
    if (system_.serviceState(kWireGuardService) != 0) {
        const std::int32_t result = system_.runElevated(system_.wireGuardProgram(),
                                                        {"/uninstalltunnelservice", kTunnelName});
        if (result == kPromptRefused) throw Refused(kNotAllowedWireGuard);
        poll([](std::uint32_t state) { return state == 0; });
    }
    shredFile(configurationPath());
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
    const auto file = appFolder() / "tunnel-authority.cer";
    replaceFile(file, certificate);
    std::int32_t result = kNotStarted;
    {
        struct RemoveOnExit {
            const std::filesystem::path& file;
            ~RemoveOnExit() {
                std::error_code ignored;
                std::filesystem::remove(file, ignored);
            }
        } remove{file};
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

    std::vector<std::string> dial{utf8Text(system_.systemProgram(L"rasdial.exe")), kTunnelName,
                                  settings::tunnelUser, settings::tunnelPassword};
    WipeOnExit wipePassword(dial.back());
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
    down();
    runPowerShell(std::string("Remove-VpnConnection -Name ") + kQuotedEntry +
                  " -Force -ErrorAction SilentlyContinue");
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
    // Both halves are looked at: whichever is on goes down, even if WireGuard for Windows was
    // installed or removed since.
    if (wireGuard_.isUp()) wireGuard_.down();
    builtIn_.down();
}

void WindowsTunnel::forget() {
    if (wireGuardInstalled()) wireGuard_.forget();
    builtIn_.forget();
}

}  // namespace qm
