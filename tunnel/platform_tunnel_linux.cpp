// The Linux program's one tunnel, over the Linux system itself.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "base/root_file.h"
#include "tunnel/attached_networks.h"
#include "tunnel/tunnel_helper.h"
#include "tunnel/wg_quick_tunnel.h"

namespace qm {

namespace {

class LinuxSystem final : public WgQuickSystem {
public:
    std::filesystem::path findProgram(std::string_view name) override {
        return qm::findProgram(name);
    }
    bool isAdministrator() override { return isElevated(); }
    LinkState linkState(std::string_view name) override;
    std::filesystem::path tunnelHelper() override;
    ProcessResult runTunnelHelper(std::string_view verb, std::string_view input) override;
    bool killSwitchHeld() override;
    bool killSwitchMayBeHeld() override;
    std::string attachedNetworksText() override {
        return networksText(attachedNetworks(kTunnelName));
    }
    std::optional<std::string> localNetworksLetThrough() override;
    void pause(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

// The kernel's own answer, not a program's output: does the link exist, and is it up.
LinkState LinuxSystem::linkState(std::string_view name) {
    ifreq request{};
    if (name.empty() || name.size() >= sizeof(request.ifr_name)) return LinkState::Absent;
    std::memcpy(request.ifr_name, name.data(), name.size());
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return LinkState::Absent;
    const bool known = ::ioctl(probe, SIOCGIFFLAGS, &request) == 0;
    ::close(probe);
    if (!known) return LinkState::Absent;
    return (request.ifr_flags & IFF_UP) != 0 ? LinkState::Up : LinkState::Down;
}

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Not root, only the installed helper: it is the one the polkit action names. Root (CI, tests)
// may run the one beside this program, as the package installs them together.
std::filesystem::path LinuxSystem::tunnelHelper() {
    if (isElevated()) {
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        const auto beside = self.parent_path() / kTunnelHelperName;
        if (!error && isExecutableFile(beside)) return beside;
    }
    return isExecutableFile(kTunnelHelperInstalled) ? kTunnelHelperInstalled
                                                    : std::filesystem::path();
}

ProcessResult LinuxSystem::runTunnelHelper(std::string_view verb, std::string_view input) {
    const auto helper = tunnelHelper();
    if (helper.empty()) return {};
    return runAsAdministrator(helper, {std::string(verb)}, input);
}

// Only root could have put anything in its folder.
bool rootsOwnFolder() {
    struct stat folder {};
    return ::lstat(kTunnelRunFolder, &folder) == 0 && S_ISDIR(folder.st_mode) &&
           folder.st_uid == 0 && (folder.st_mode & 022) == 0;
}

// Root asks nftables itself; anyone else trusts the helper's mark, which only root can place
// in a folder only root can write.
bool LinuxSystem::killSwitchHeld() {
    if (isElevated()) {
        const auto nft = findProgram("nft");
        return !nft.empty() &&
               qm::runHidden({nft.string(), "list", "table", "inet", kKillSwitchTable}).exitCode ==
                   0;
    }
    struct stat marker {};
    return rootsOwnFolder() && ::lstat(kKillSwitchMarker, &marker) == 0 &&
           S_ISREG(marker.st_mode) && marker.st_uid == 0;
}

std::optional<std::string> LinuxSystem::localNetworksLetThrough() {
    if (!rootsOwnFolder()) return std::nullopt;
    // The helper writes no more than its bounded networks take; a longer record is not its own
    // and matches no networks, so that the helper is asked to write it afresh.
    constexpr std::size_t kMost = 2 * kMostAttachedNetworks * 64;
    RootFile record = readRootFile(kLocalNetworkRecord, kMost);
    if (record.state != RootFile::State::Read) return std::nullopt;
    return record.text.size() > kMost ? "(not the helper's)" : std::move(record.text);
}

bool LinuxSystem::killSwitchMayBeHeld() {
    if (killSwitchHeld()) return true;
    if (isElevated()) return false;  // nftables itself answered
    // A folder this user may not look into (an earlier helper made it root's alone) hides the
    // marker; only the helper can tell then.
    struct stat marker {};
    return ::lstat(kKillSwitchMarker, &marker) != 0 && errno == EACCES;
}

}  // namespace

WgQuickSystem& linuxSystem() {
    static LinuxSystem system;
    return system;
}

Tunnel& platformTunnel() {
    static WgQuickTunnel tunnel(linuxSystem());
    return tunnel;
}

}  // namespace qm
