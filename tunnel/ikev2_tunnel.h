// The Windows program's other tunnel: Windows' own IKEv2 client, dialled with rasdial after the
// tunnel server's authority is trusted and the VPN entry added. It asks the system only what
// Ikev2System offers, so its decisions build everywhere and a recording system drives them in the
// tests. Private to the tunnel module; the rest of the program knows only Tunnel and
// platformTunnel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "servers/http.h"
#include "tunnel/system_programs.h"
#include "tunnel/tunnel.h"

namespace qm {

// What the IKEv2 tunnel asks of the system.
class Ikev2System {
public:
    virtual ~Ikev2System() = default;

    // The file name joined to the Windows system folder.
    virtual std::filesystem::path systemProgram(std::wstring_view name) = 0;
    virtual ProcessResult runHidden(const std::vector<std::string>& argv) = 0;
    // The program run as administrator: its exit code, kPromptRefused or kNotStarted.
    virtual std::int32_t runElevated(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) = 0;
    // One GET without a bearer token.
    virtual servers::HttpReply fetch(const std::string& url) = 0;
    // Whether the computer's trusted roots hold exactly this DER certificate.
    virtual bool isAuthorityTrusted(std::string_view certificate) = 0;
    // Whether the DER certificate can vouch for nothing but the host and the names under it.
    virtual bool isConfinedAuthority(std::string_view certificate, std::string_view host) = 0;
    // The service host this computer was set up for (chosen at install, else the built-in one);
    // throws its sentence when the chosen one cannot be used.
    virtual std::string serviceHost() = 0;
};

class Ikev2Tunnel final : public Tunnel {
public:
    explicit Ikev2Tunnel(Ikev2System& system) : system_(system) {}

    // Never asked: the choosing tunnel answers for them.
    std::string missing() override { return {}; }
    std::string missingLink() override { return {}; }
    bool isUp() override { return connected(); }
    void up(const SecretText& configuration) override;
    void down() override;
    void forget() override;
    bool blocksOutside() override { return false; }
    bool usesWireGuard() override { return false; }

    // The PowerShell command that removes any old VPN entry and adds it afresh, dialling that host.
    static std::string entryCommand(const std::string& serviceHost);

private:
    bool connected();
    ProcessResult runPowerShell(const std::string& command);
    // Checks the authority and has Windows add it to the trusted roots, or throws.
    void trustAuthority(const std::string& certificate);
    // Has Windows remove the authority this program added, if it is still trusted, or throws.
    void distrustAuthority();

    Ikev2System& system_;
};

}  // namespace qm
