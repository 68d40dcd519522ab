// quillmere-tunnel-helper up|down: the Linux tunnel's one way to root. Run through pkexec under a
// polkit action of its own (or directly by root). "up" takes the configuration on standard input
// and nothing else from the caller: it reads no file another user could have written, runs
// programs only from the system's folders with a fixed environment and no shell, and answers
// with an exit code and, on failure, one sentence on its output.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/tunnel_network.h"
#include "keys/secret_text.h"
#include "tunnel/system_programs.h"
#include "tunnel/tunnel_helper.h"

namespace qm {
namespace {

// wg-quick names the interface after the file.
const std::string kConfiguration = std::string(kTunnelRunFolder) + "/" + kTunnelName + ".conf";
// What wg-quick needs to take the tunnel down: no keys, and a DNS line so that it takes the
// tunnel's name server back out of the resolver too.
const std::string kUndoOnly = std::string("[Interface]\nDNS = ") + kTunnelDns + "\n";
// The routing table (and mark) wg-quick picks first when it chose none.
constexpr std::uint32_t kWgQuickTable = 51820;
constexpr auto kProgramLimit = std::chrono::seconds(60);

struct Failure {
    int code;
    std::string sentence;
};

bool linkPresent() {
    ifreq request{};
    std::memcpy(request.ifr_name, kTunnelName, sizeof(kTunnelName));
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const bool known = ::ioctl(probe, SIOCGIFFLAGS, &request) == 0;
    ::close(probe);
    return known;
}

ProcessResult run(std::string_view name, std::vector<std::string> args,
                  std::optional<std::string_view> input = std::nullopt) {
    const auto program = findProgram(name);
    if (program.empty()) return {};
    args.insert(args.begin(), program.string());
    return runProgram(args, {input, kProgramLimit, true});
}

bool nft(const std::string& script) {
    if (findProgram("nft").empty()) return false;
    return run("nft", {"-f", "-"}, script).exitCode == 0;
}

// Our folder on /run: made by root, and refused if anything else made it. Open to every user
// for reading (our umask would make it root's alone, and an earlier helper left it so), so that
// the program sees the kill switch's marker; each file in it keeps its own mode.
void prepareFolder() {
    const bool made = ::mkdir(kTunnelRunFolder, 0755) == 0;
    struct stat folder {};
    if ((made || errno == EEXIST) && ::lstat(kTunnelRunFolder, &folder) == 0 &&
        S_ISDIR(folder.st_mode) && folder.st_uid == 0 && (folder.st_mode & 022) == 0 &&
        ((folder.st_mode & 07777) == 0755 || ::chmod(kTunnelRunFolder, 0755) == 0)) {
        return;
    }
    throw Failure{kHelperFailed, std::string(kTunnelRunFolder) +
                                     " is not a folder of root's own, so the tunnel helper does "
                                     "not use it."};
}

// Overwritten with zeros before it goes, as the file may hold keys.
void shred(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat file {};
        if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
            const std::string zeros(static_cast<std::size_t>(file.st_size), '\0');
            [[maybe_unused]] const ssize_t written = ::write(fd, zeros.data(), zeros.size());
            ::fsync(fd);
        }
        ::close(fd);
    }
    ::unlink(path.c_str());
}

// A new file only root can read, never through a link someone placed.
void writeRootOnly(const std::string& path, std::string_view bytes) {
    shred(path);
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool whole = fd >= 0;
    while (whole && !bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        whole = put > 0;
        if (whole) bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    if (fd >= 0) ::close(fd);
    if (!whole) {
        shred(path);
        throw Failure{kHelperFailed, "The tunnel helper could not write under " +
                                         std::string(kTunnelRunFolder) + "."};
    }
}

std::uint32_t parseMark(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty() || text == "off") return 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long mark = std::strtoul(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || mark > 0xffffffffUL) return 0;
    return static_cast<std::uint32_t>(mark);
}

// The mark recorded with the kill switch (root's own file), or 0 when none is recorded.
std::uint32_t recordedMark() {
    std::ifstream marker(kKillSwitchMarker);
    std::string text;
    std::getline(marker, text);
    return parseMark(text.substr(0, 20));
}

bool killSwitchHeld() {
    struct stat marker {};
    return ::lstat(kKillSwitchMarker, &marker) == 0;
}

// The addresses the configuration's endpoint names, resolved as wg-quick will resolve it.
std::vector<TunnelServer> tunnelServers(const EndpointText& endpoint) {
    std::vector<TunnelServer> servers;
    if (endpoint.host.empty()) return servers;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &found) != 0) {
        return servers;
    }
    for (const addrinfo* at = found; at != nullptr && servers.size() < 8; at = at->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        TunnelServer server;
        if (at->ai_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
            ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text));
            server.port = ntohs(address->sin_port);
        } else if (at->ai_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(at->ai_addr);
            ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof(text));
            server.port = ntohs(address->sin6_port);
        } else {
            continue;
        }
        server.address = text;
        servers.push_back(server);
    }
    ::freeaddrinfo(found);
    return servers;
}

void holdKillSwitch(std::uint32_t mark, const std::vector<TunnelServer>& servers) {
    if (!nft(killSwitchRules(kTunnelName, mark, servers))) {
        throw Failure{kHelperFailed,
                      "The kill switch could not be put in place, so the tunnel stays off."};
    }
    writeRootOnly(kKillSwitchMarker, std::to_string(mark) + "\n");
    ::chmod(kKillSwitchMarker, 0644);
}

// The prefix resolvconf's interface order gives tunnels, as wg-quick computes it.
std::string resolverPrefix() {
    std::ifstream order("/etc/resolvconf/interface-order");
    std::string line;
    for (int lines = 0; lines < 200 && std::getline(order, line); ++lines) {
        if (line.size() < 2 || line.size() > 64 || line.back() != '*') continue;
        const std::string name = line.substr(0, line.size() - 1);
        if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-") ==
            std::string::npos) {
            return name + ".";
        }
    }
    return {};
}

// What wg-quick leaves when its interface vanished under it: its routing rules, its own nftables
// tables and the resolver entry.
void clearWgQuickLeftovers(std::uint32_t table) {
    const std::string number = std::to_string(table);
    for (const char* family : {"-4", "-6"}) {
        for (int round = 0; round < 16; ++round) {
            const std::string rules = run("ip", {family, "rule", "show"}).output;
            if (rules.find("lookup " + number) != std::string::npos) {
                run("ip", {family, "rule", "delete", "table", number});
            } else if (rules.find("from all lookup main suppress_prefixlength 0") !=
                       std::string::npos) {
                run("ip", {family, "rule", "delete", "table", "main", "suppress_prefixlength", "0"});
            } else {
                break;
            }
        }
    }
    if (!findProgram("nft").empty()) {
        std::string script;
        for (const char* family : {"ip", "ip6"}) {
            const std::string name = std::string(family) + " wg-quick-" + kTunnelName;
            script += "table " + name + "\ndelete table " + name + "\n";
        }
        nft(script);
    }
    if (!findProgram("resolvconf").empty()) {
        run("resolvconf", {"-d", resolverPrefix() + kTunnelName, "-f"});
    }
}

// Takes the tunnel down; the kill switch goes too unless a new tunnel is about to replace this one.
void down(bool liftBlock = true) {
    const bool held = killSwitchHeld();
    const std::uint32_t mark = recordedMark();
    bool undone = false;
    if (linkPresent()) {
        writeRootOnly(kConfiguration, kUndoOnly);
        undone = run("wg-quick", {"down", kConfiguration}).exitCode == 0;
        shred(kConfiguration);
    }
    if (!undone && (held || linkPresent())) clearWgQuickLeftovers(mark != 0 ? mark : kWgQuickTable);
    if (linkPresent()) {
        // wg-quick failed, or the link is not one wg-quick knows: it goes all the same.
        run("ip", {"link", "delete", "dev", kTunnelName});
    }
    shred(kConfiguration);
    if (linkPresent()) throw Failure{kHelperFailed, "WireGuard did not take the tunnel down."};
    if (held && liftBlock) {
        if (!findProgram("nft").empty() && !nft(killSwitchRemoval())) {
            throw Failure{kHelperFailed, "The kill switch could not be lifted."};
        }
        ::unlink(kKillSwitchMarker);
    }
}

void up() {
    SecretText configuration;
    std::array<char, 1024> chunk{};
    for (;;) {
        const ssize_t got = ::read(0, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        configuration += std::string_view(chunk.data(), static_cast<std::size_t>(got));
        if (configuration.size() > kMaxConfiguration) break;
    }
    wipe(chunk.data(), chunk.size());
    const std::string refusal = configurationRefusal(configuration.view());
    if (!refusal.empty()) throw Failure{kHelperRefused, refusal};
    const std::vector<TunnelServer> servers = tunnelServers(configuredEndpoint(configuration.view()));

    // A tunnel already up is replaced under the same block: nothing leaves in the clear between.
    down(false);
    // The block comes first, so that nothing leaves in the clear while the tunnel is made; it
    // lets WireGuard's UDP to the server through from the start, and everything WireGuard marks
    // once its mark is known. Without nft there is no
    // block, and the program says so.
    const bool blocking = !findProgram("nft").empty();
    if (blocking) holdKillSwitch(0, servers);
    writeRootOnly(kConfiguration, configuration.view());
    const bool started = run("wg-quick", {"up", kConfiguration}).exitCode == 0;
    // The keys now live in the kernel (or wireguard-go); the file goes at once.
    shred(kConfiguration);
    if (!started) {
        try {
            down();
        } catch (const Failure&) {
        }
        throw Failure{kHelperFailed, "WireGuard did not start the tunnel"};
    }
    if (!blocking) return;
    try {
        holdKillSwitch(parseMark(run("wg", {"show", kTunnelName, "fwmark"}).output.substr(0, 20)),
                       servers);
    } catch (const Failure&) {
        try {
            down();
        } catch (const Failure&) {
        }
        throw;
    }
}

}  // namespace
}  // namespace qm

int main(int argc, char** argv) {
    ::umask(077);
    const std::string verb = argc == 2 ? argv[1] : "";
    if (verb != "up" && verb != "down") {
        std::fputs("usage: quillmere-tunnel-helper up|down (the configuration on standard input)\n",
                   stderr);
        return 64;
    }
    if (::geteuid() != 0) {
        std::puts("The tunnel helper must run as root.");
        return qm::kHelperFailed;
    }
    try {
        qm::prepareFolder();
        if (verb == "up") {
            qm::up();
        } else {
            qm::down();
        }
    } catch (const qm::Failure& failure) {
        std::printf("%s\n", failure.sentence.c_str());
        return failure.code;
    } catch (const std::exception&) {
        std::puts("The tunnel helper failed.");
        return qm::kHelperFailed;
    }
    return 0;
}
