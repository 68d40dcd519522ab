// Everything the tunnels ask of the system, behind one interface: the real ones drive Windows or
// Linux; a recording one lets the tunnels' decisions be followed on any computer. A question a
// platform never hears (a service state on Linux, a network link on Windows) answers "none".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "servers/http.h"
#include "tunnel/system_programs.h"

namespace qm {

// A network interface as the kernel sees it.
enum class LinkState { Absent, Down, Up };

class TunnelSystem {
public:
    virtual ~TunnelSystem() = default;

    virtual std::filesystem::path systemProgram(std::wstring_view name) = 0;
    virtual std::filesystem::path wireGuardProgram() = 0;
    virtual ProcessResult runHidden(const std::vector<std::string>& argv) = 0;
    virtual std::int32_t runElevated(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) = 0;
    virtual std::uint32_t serviceState(std::wstring_view name) = 0;
    // The program's full path in the system's own program folders, never found through PATH;
    // empty when it is in none of them.
    virtual std::filesystem::path findProgram(std::string_view name) = 0;
    // Whether this process may change the network without asking an administrator.
    virtual bool isAdministrator() = 0;
    virtual LinkState linkState(std::string_view name) = 0;
    virtual void pause(std::chrono::milliseconds duration) = 0;
    // One GET without a bearer token.
    virtual servers::HttpReply fetch(const std::string& url) = 0;
    // Whether the computer's trusted roots hold exactly this DER certificate.
    virtual bool isAuthorityTrusted(std::string_view certificate) = 0;
    // Whether the DER certificate can vouch for nothing but the host and the names under it.
    virtual bool isConfinedAuthority(std::string_view certificate, std::string_view host) = 0;

    // Linux: our tunnel helper, the one that may run as root; empty when it is not installed.
    virtual std::filesystem::path tunnelHelper() { return {}; }
    // Linux: the helper run as root with the verb and the input on its standard input (through
    // pkexec unless this process is root): as runAsAdministrator answers.
    virtual ProcessResult runTunnelHelper(std::string_view verb, std::string_view input) {
        (void)verb;
        (void)input;
        return {};
    }
    // Linux: whether the kill switch's nftables table is in place.
    virtual bool killSwitchHeld() { return false; }
};

// The system itself: Windows in the Windows build, Linux in the Linux build.
TunnelSystem& windowsSystem();
TunnelSystem& linuxSystem();

}  // namespace qm
