// The Windows program's one tunnel, over the Windows system itself.
#include <windows.h>

#include <settings.h>

#include "servers/http.h"
#include "base/service_host.h"
#include "tunnel/authority.h"
#include "tunnel/choosing_tunnel.h"

namespace qm {

namespace {

class WindowsSystem final : public WireGuardServiceSystem, public Ikev2System {
public:
    std::filesystem::path systemProgram(std::wstring_view name) override {
        return qm::systemProgram(name);
    }
    std::filesystem::path wireGuardProgram() override { return qm::wireGuardProgram(); }
    ProcessResult runHidden(const std::vector<std::string>& argv) override {
        return qm::runHidden(argv);
    }
    // Both tunnels' question.
    std::int32_t runElevated(const std::filesystem::path& program,
                             const std::vector<std::string>& args) override {
        return qm::runElevated(program, args);
    }
    std::uint32_t serviceState(std::wstring_view name) override { return qm::serviceState(name); }
    void pause(std::chrono::milliseconds duration) override {
        Sleep(static_cast<DWORD>(duration.count()));
    }
    servers::HttpReply fetch(const std::string& url) override {
        return servers::httpRequest("GET", url, "", "");
    }
    bool isAuthorityTrusted(std::string_view certificate) override {
        return qm::isAuthorityTrusted(certificate);
    }
    bool isConfinedAuthority(std::string_view certificate, std::string_view host) override {
        return qm::isConfinedAuthority(certificate, host);
    }
    std::string serviceHost() override {
        return chosenServiceHost(settings::serviceHost);
    }
};

}  // namespace

Tunnel& platformTunnel() {
    static WindowsSystem system;
    static ChoosingTunnel tunnel(system, system);
    return tunnel;
}

}  // namespace qm
