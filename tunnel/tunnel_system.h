// Everything the Windows tunnels ask of the system, behind one interface: the real one drives
// Windows; a recording one lets the tunnels' decisions be followed on any computer.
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

class TunnelSystem {
public:
    virtual ~TunnelSystem() = default;

    virtual std::filesystem::path systemProgram(std::wstring_view name) = 0;
    virtual std::filesystem::path wireGuardProgram() = 0;
    virtual ProcessResult runHidden(const std::vector<std::string>& argv) = 0;
    virtual std::int32_t runElevated(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) = 0;
    virtual std::uint32_t serviceState(std::wstring_view name) = 0;
    virtual void pause(std::chrono::milliseconds duration) = 0;
    // One GET without a bearer token.
    virtual servers::HttpReply fetch(const std::string& url) = 0;
    // Whether the computer's trusted roots hold exactly this DER certificate.
    virtual bool isAuthorityTrusted(std::string_view certificate) = 0;
    // Whether the DER certificate can vouch for nothing but the host and the names under it.
    virtual bool isConfinedAuthority(std::string_view certificate, std::string_view host) = 0;
};

// The Windows system itself (the Windows build only).
TunnelSystem& windowsSystem();

}  // namespace qm
