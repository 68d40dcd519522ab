#include "tunnel/ikev2_tunnel.h"

#include <settings.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "base/every_step.h"
#include "base/tunnel_network.h"
#include "keys/base64.h"
#include "base/service_host.h"
#include "state/app_folder.h"
#include "state/bead.h"
#include "state/utf8_path.h"
#include "tunnel/encoded_command.h"
#include "tunnel/sha1.h"

namespace qm {

using servers::Refused;

namespace {

// The VPN entry is the tunnel's name, here as PowerShell reads it between single quotes.
std::string quotedEntry() { return std::string("'") + kTunnelName + "'"; }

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
// a build whose setting is anything but a plain host name must not compile (a chosen one is
// checked where it is read).
static_assert(isPlainHostName(settings::serviceHost),
              "the service host must be a plain host name");

// Where the authority this program added is remembered, sealed, while Windows trusts it: walking
// away removes exactly that one.
std::filesystem::path authorityBead() { return appFolder() / "tunnel-bead"; }
constexpr char kAuthorityKey[] = "authority";
// Where earlier versions kept it in the clear: removed, never read.
std::filesystem::path oldAuthorityFile() { return appFolder() / "tunnel-authority.cer"; }
// Far more than an authority's certificate; a longer download is not one.
constexpr std::size_t kMaxAuthority = 8192;

// Windows names a certificate in a store by its SHA-1 thumbprint: hexadecimal of the DER's hash.
std::string thumbprint(std::string_view certificate) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char byte : sha1(certificate)) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0f];
    }
    return text;
}

// A PowerShell script that opens the local machine's trusted roots for writing, with $c the
// certificate made from the bytes it carries, and runs the step on them; it ends with 3 when the
// bytes are not the certificate of that thumbprint. The elevated process is handed the
// certificate itself, never a file another program could change while the prompt is open.
std::string rootStoreScript(std::string_view certificate, const std::string& step) {
    const std::string bytes = base64Encode(certificate);
    const std::string print = thumbprint(certificate);
    std::string script = "$ErrorActionPreference='Stop';$b=[Convert]::FromBase64String('";
    script += bytes;
    script +=
        "');$c=New-Object System.Security.Cryptography.X509Certificates.X509Certificate2 "
        "-ArgumentList (,$b);if($c.Thumbprint -ne '";
    script += print;
    script +=
        "'){exit 3};$s=New-Object System.Security.Cryptography.X509Certificates.X509Store "
        "-ArgumentList 'Root','LocalMachine';$s.Open('ReadWrite');";
    script += step;
    script += ";$s.Close();exit 0";
    return script;
}

std::string addScript(std::string_view certificate) {
    return rootStoreScript(certificate, "$s.Add($c)");
}

// Removes the certificate of that thumbprint only when its bytes are these bytes.
std::string removeScript(std::string_view certificate) {
    return rootStoreScript(
        certificate, "foreach($f in @($s.Certificates.Find('FindByThumbprint','" +
                         thumbprint(certificate) +
                         "',$false))){if([Convert]::ToBase64String($f.RawData) -ceq $([Convert]::"
                         "ToBase64String($b))){$s.Remove($f)}}");
}

}  // namespace

std::string Ikev2Tunnel::entryCommand(const std::string& serviceHost) {
    std::string command = "$ErrorActionPreference='Stop';Remove-VpnConnection -Name ";
    command += quotedEntry();
    command += " -Force -ErrorAction SilentlyContinue;Add-VpnConnection -Name ";
    command += quotedEntry();
    command += " -ServerAddress '";
    command += serviceHost;
    command +=
        "' -TunnelType Ikev2 -AuthenticationMethod Eap -EncryptionLevel Required "
        "-RememberCredential -Force;Set-VpnConnectionIPsecConfiguration -ConnectionName ";
    command += quotedEntry();
    command +=
        " -AuthenticationTransformConstants GCMAES256 -CipherTransformConstants GCMAES256 "
        "-EncryptionMethod AES256 -IntegrityCheckMethod SHA256 -DHGroup ECP256 -PfsGroup ECP256 "
        "-Force";
    return command;
}

bool Ikev2Tunnel::connected() {
    const ProcessResult listed =
        system_.runHidden({utf8Text(system_.systemProgram(L"rasdial.exe"))});
    return listed.exitCode == 0 && listed.output.find(kTunnelName) != std::string::npos;
}

ProcessResult Ikev2Tunnel::runPowerShell(const std::string& command) {
    return system_.runHidden(
        {utf8Text(system_.systemProgram(kPowerShell)), "-NoProfile",
         "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", command});
}

void Ikev2Tunnel::trustAuthority(const std::string& certificate) {
    if (certificate.size() > kMaxAuthority ||
        !system_.isConfinedAuthority(certificate, system_.serviceHost())) {
        throw Refused(kUntrustedAuthority);
    }
    // Remembered before the prompt, so that walking away knows it even if this program ends
    // while Windows adds it; forgotten again unless Windows trusts it afterwards.
    Bead remembered(authorityBead());
    remembered.set(kAuthorityKey, certificate);
    const std::int32_t result =
        system_.runElevated(system_.systemProgram(kPowerShell),
                            encodedCommand(addScript(certificate)));
    const bool trusted = system_.isAuthorityTrusted(certificate);
    if (!trusted) remembered.wipe();
    if (result == kPromptRefused) throw Refused(kNotAllowedAuthority);
    if (result != 0 || !trusted) throw Refused(kAuthorityNotAdded);
}

void Ikev2Tunnel::up(const SecretText&) {
    const std::string host = system_.serviceHost();
    const servers::HttpReply reply =
        system_.fetch("https://" + host + "/download/tunnel-authority.cer");
    if (reply.status != 200 || reply.body.empty()) throw servers::NotYet();
    if (!system_.isAuthorityTrusted(reply.body)) trustAuthority(reply.body);

    if (runPowerShell(entryCommand(host)).exitCode != 0) throw Refused(kEntryNotAdded);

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

void Ikev2Tunnel::down() {
    if (!connected()) return;
    system_.runHidden(
        {utf8Text(system_.systemProgram(L"rasdial.exe")), kTunnelName, "/disconnect"});
}

void Ikev2Tunnel::forget() {
    everyStep([this] { down(); },
              [this] {
                  runPowerShell(std::string("Remove-VpnConnection -Name ") + quotedEntry() +
                                " -Force -ErrorAction SilentlyContinue");
              },
              [this] { distrustAuthority(); });
}

void Ikev2Tunnel::distrustAuthority() {
    std::error_code ignored;
    std::filesystem::remove(oldAuthorityFile(), ignored);
    Bead remembered(authorityBead());
    const auto certificate = remembered.get(kAuthorityKey);
    if (!certificate) return;
    // Another program of this user could seal a record too: only an authority that can vouch for
    // nothing but the service host is ever removed, so the record cannot name any other.
    if (system_.isConfinedAuthority(*certificate, system_.serviceHost()) &&
        system_.isAuthorityTrusted(*certificate)) {
        const std::int32_t result = system_.runElevated(
            system_.systemProgram(kPowerShell),
            encodedCommand(removeScript(*certificate)));
        if (result == kPromptRefused) throw Refused(kNotAllowedRemoval);
        if (system_.isAuthorityTrusted(*certificate)) throw Refused(kAuthorityNotRemoved);
    }
    remembered.wipe();
}

}  // namespace qm
