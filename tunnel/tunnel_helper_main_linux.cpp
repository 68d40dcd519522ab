// quillmere-tunnel-helper up|up-local-network|down|local-network-on|local-network-off: the Linux
// tunnel's one way to root. Run through pkexec under a polkit action of its own (or directly by
// root). "up" takes the configuration on standard input and nothing else from the caller; the
// networks the block may let through it reads from the kernel itself. It reads no file another
// user could have written, runs programs only from the system's folders with a fixed environment
// and no shell, and answers with an exit code and, on failure, one sentence on its output.
#include <fcntl.h>
#include <net/if.h>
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
// What up made besides the link, for down to take away that and nothing else (root's alone):
// the tunnel's mark, which wg-quick also names its routing table and rules after, and the
// resolver entry.
const std::string kMadeRecord = std::string(kTunnelRunFolder) + "/made";
// The first mark (and table) tried, as wg-quick does; the next free one when another tunnel has it.
constexpr std::uint32_t kFirstMark = 51820;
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

bool killSwitchHeld() {
    struct stat marker {};
    return ::lstat(kKillSwitchMarker, &marker) == 0;
}

// A record root keeps for the program to read.
void writeForAll(const std::string& path, std::string_view bytes) {
    writeRootOnly(path, bytes);
    ::chmod(path.c_str(), 0644);
}

// The block's rules, letting the computer's own networks through as they are now or not, and the
// record of what they let through. False when nftables would not take them.
bool applyKillSwitch(std::uint32_t mark, bool local) {
    std::optional<std::vector<AttachedNetwork>> networks;
    if (local) networks = attachedNetworks(kTunnelName);
    if (!nft(killSwitchRules(kTunnelName, mark, networks))) return false;
    ::unlink(kLocalNetworkRecord);
    // The record only saves the program's watch a question: without it, it asks again later.
    if (networks) {
        try {
            writeForAll(kLocalNetworkRecord, networksText(*networks));
        } catch (const Failure&) {
        }
    }
    return true;
}

// Should nftables refuse the local networks, the tunnel still comes up behind the whole block:
// without the record, the program's watch asks again later.
void holdKillSwitch(std::uint32_t mark, bool local) {
    if (!applyKillSwitch(mark, local) && !(local && applyKillSwitch(mark, false))) {
        throw Failure{kHelperFailed,
                      "The kill switch could not be put in place, so the tunnel stays off."};
    }
    writeForAll(kKillSwitchMarker, std::to_string(mark) + "\n");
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

struct Made {
    std::uint32_t mark = 0;
    std::string resolver;
};

void record(const Made& made) {
    writeRootOnly(kMadeRecord, "mark " + std::to_string(made.mark) + "\nresolver " + made.resolver + "\n");
}

Made recorded() {
    Made made;
    std::ifstream file(kMadeRecord);
    std::string line;
    for (int lines = 0; lines < 4 && std::getline(file, line); ++lines) {
        line = line.substr(0, 80);
        if (line.rfind("mark ", 0) == 0) made.mark = parseMark(line.substr(5));
        if (line.rfind("resolver ", 0) == 0) made.resolver = line.substr(9);
    }
    return made;
}

// A mark, and routing table, that no other tunnel uses: the first from 51820 with no routes,
// as wg-quick picks its own.
std::uint32_t freeMark() {
    // ip says a table that was never made does not exist (and fails): that one is free too.
    const auto empty = [](const char* family, const std::string& table) {
        const ProcessResult shown = run("ip", {family, "route", "show", "table", table});
        return shown.exitCode != 0 || shown.output.empty();
    };
    for (std::uint32_t mark = kFirstMark; mark < kFirstMark + 1000; ++mark) {
        const std::string table = std::to_string(mark);
        if (empty("-4", table) && empty("-6", table)) return mark;
    }
    throw Failure{kHelperFailed, "The tunnel helper found no free routing table for the tunnel."};
}

// What wg-quick made for the tunnel beside the link, and only that: the rules of our table with
// the one "main suppress_prefixlength 0" rule wg-quick adds beside them in each family (another
// tunnel's are the same words, so no more than ours go), its nftables tables named after our
// interface, and our resolver entry.
void undoWgQuick(const Made& made) {
    if (made.mark != 0) {
        const std::string table = std::to_string(made.mark);
        for (const char* family : {"-4", "-6"}) {
            bool ours = false;
            for (int round = 0; round < 16; ++round) {
                if (run("ip", {family, "rule", "show", "table", table}).output.empty()) break;
                ours = run("ip", {family, "rule", "delete", "table", table}).exitCode == 0 || ours;
            }
            if (ours) run("ip", {family, "rule", "delete", "table", "main", "suppress_prefixlength", "0"});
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
        run("resolvconf", {"-d", made.resolver.empty() ? resolverPrefix() + kTunnelName : made.resolver, "-f"});
    }
}

// Takes the tunnel down; the kill switch goes too unless a new tunnel is about to replace this one.
// Not through wg-quick down, which deletes every "suppress_prefixlength 0" rule there is.
void down(bool liftBlock = true) {
    const bool held = killSwitchHeld();
    const bool present = linkPresent();
    if (present) run("ip", {"link", "delete", "dev", kTunnelName});
    shred(kConfiguration);
    if (linkPresent()) throw Failure{kHelperFailed, "WireGuard did not take the tunnel down."};
    if (present || held || ::access(kMadeRecord.c_str(), F_OK) == 0) undoWgQuick(recorded());
    shred(kMadeRecord);
    if (held && liftBlock) {
        if (!findProgram("nft").empty() && !nft(killSwitchRemoval())) {
            throw Failure{kHelperFailed, "The kill switch could not be lifted."};
        }
        ::unlink(kLocalNetworkRecord);
        ::unlink(kKillSwitchMarker);
    }
}

// While the block holds: the computer's own networks let through it as they are now, or no
// longer. The block stays whole meanwhile: its rules are replaced in one transaction.
void letLocalNetwork(bool on) {
    const Made made = recorded();
    if (!killSwitchHeld() || made.mark == 0) {
        throw Failure{kHelperFailed, "The kill switch is not in place, so there is nothing to change."};
    }
    if (!applyKillSwitch(made.mark, on)) {
        throw Failure{kHelperFailed, on ? "The kill switch could not let the local network through."
                                        : "The kill switch could not close the local network again."};
    }
}

void up(bool local) {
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

    // A tunnel already up is replaced under the same block: nothing leaves in the clear between.
    down(false);
    // WireGuard's mark is given before the link comes up, so that the block lets out WireGuard's
    // packets (its first handshake too) by their mark, and nobody else's to the same server.
    const Made made{freeMark(), resolverPrefix() + kTunnelName};
    const std::string_view text = configuration.view();
    const std::size_t header = text.find('\n', text.find("[Interface]")) + 1;
    SecretText marked(text.substr(0, header));
    marked += "FwMark = " + std::to_string(made.mark) + "\n";
    marked += text.substr(header);
    // The block comes first, so that nothing leaves in the clear while the tunnel is made.
    // Without nft there is no block, and the program says so.
    const bool blocking = !findProgram("nft").empty();
    if (blocking) holdKillSwitch(made.mark, local);
    record(made);
    writeRootOnly(kConfiguration, marked.view());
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
}

}  // namespace
}  // namespace qm

int main(int argc, char** argv) {
    ::umask(077);
    const std::string verb = argc == 2 ? argv[1] : "";
    if (verb != qm::kHelperUp && verb != qm::kHelperUpLettingLocal && verb != "down" &&
        verb != qm::kHelperLocalOn && verb != qm::kHelperLocalOff) {
        std::fputs("usage: quillmere-tunnel-helper up|up-local-network|down|local-network-on|"
                   "local-network-off (up: the configuration on standard input)\n",
                   stderr);
        return 64;
    }
    if (::geteuid() != 0) {
        std::puts("The tunnel helper must run as root.");
        return qm::kHelperFailed;
    }
    try {
        qm::prepareFolder();
        if (verb == qm::kHelperUp || verb == qm::kHelperUpLettingLocal) {
            qm::up(verb == qm::kHelperUpLettingLocal);
        } else if (verb == qm::kHelperLocalOn || verb == qm::kHelperLocalOff) {
            qm::letLocalNetwork(verb == qm::kHelperLocalOn);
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
