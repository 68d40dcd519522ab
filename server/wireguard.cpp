#include "server/wireguard.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "base/tunnel_network.h"
#include "keys/wipe.h"
#include "server/exit_firewall.h"
#include "server/resolver.h"

namespace qm::server {
namespace {

constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kWg = "/usr/bin/wg";
constexpr const char* kNft = "/usr/sbin/nft";
constexpr const char* kWireGuardGo = "/usr/bin/wireguard-go";
constexpr const char* kForwarding = "/proc/sys/net/ipv4/ip_forward";
// What wireguard-go needs: the tunnel device, and the folder its control socket goes in (wg finds
// it there). Its own words on a failure come inside a banner about the kernel, so it is asked to
// start only once both are there.
constexpr const char* kTunDevice = "/dev/net/tun";
constexpr const char* kSocketFolder = "/run/wireguard";
// Peers a wg call takes at once when many are put back: about 140 bytes each of configuration.
constexpr std::size_t kPeersPerCall = 1000;

std::string readLine(const char* file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool writeLine(const char* file, const std::string& value) {
    std::ofstream out(file);
    out << value << "\n";
    return static_cast<bool>(out.flush());
}

// A folder this user may make files in, or make (as wireguard-go does) when it is missing.
bool mayWriteIn(const char* folder) {
    if (::access(folder, W_OK | X_OK) == 0) return true;
    if (errno != ENOENT) return false;
    const std::string parent = std::string(folder).substr(0, std::string(folder).rfind('/'));
    return ::access(parent.c_str(), W_OK | X_OK) == 0;
}

// The cause in wireguard-go's own words: the first of its "ERROR: (name) date time cause" lines,
// without its prefix; empty when it said none.
std::string causeOf(const std::string& said) {
    const auto start = said.find("ERROR: ");
    if (start == std::string::npos) return {};
    std::string line = said.substr(start, said.find('\n', start) - start);
    // The interface in parentheses, then the date and the time.
    std::size_t at = line.find(") ");
    for (int field = 0; field < 2 && at != std::string::npos; ++field) at = line.find(' ', at + 2);
    line = at == std::string::npos ? line.substr(7) : line.substr(at + 1);
    line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c < ' ' || c > '~'; }), line.end());
    return line.substr(0, 200);
}

// Where the kernel has no WireGuard, the user-space one makes the interface, as wg-quick does.
// A failure is one sentence that says what is missing, never wireguard-go's banner.
void startWireGuardGo(const std::string& name) {
    const std::string lead = "the kernel has no WireGuard, and wireguard-go ";
    if (::access(kWireGuardGo, X_OK) != 0)
        throw std::runtime_error(lead + "is not installed (Debian's package wireguard-go)");
    const int tun = ::open(kTunDevice, O_RDWR | O_CLOEXEC);
    if (tun < 0) throw std::runtime_error(lead + "cannot open " + kTunDevice + " (" + std::strerror(errno) + ")");
    ::close(tun);
    if (!mayWriteIn(kSocketFolder))
        throw std::runtime_error(lead + "cannot make its control socket in " + kSocketFolder +
                                 ", which this user may not write");
    const RunResult result = run({kWireGuardGo, name}, {}, 8192);
    if (result.status != 0) {
        const std::string cause = causeOf(result.output);
        throw std::runtime_error(lead + "could not make the interface " + name + (cause.empty() ? "" : ": " + cause));
    }
}

}  // namespace

RunResult run(const std::vector<std::string>& arguments, std::string_view input, std::size_t outputLimit) {
    RunResult result;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return result;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return result;
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // posix_spawn rather than fork: no copy of this process's page tables for each wg, which was
    // most of an exchange's own time. wireguard-go stays behind as a daemon: it must hold none of
    // our sockets (a listening one would keep the port from a restarted server), hence closefrom.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        return result;
    }
    // Writing all of the input first is safe: the programs run here (wg, nft) read all of theirs
    // before they write more than a line.
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t count = write(in[1], input.data() + written, input.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        written += static_cast<std::size_t>(count);
    }
    close(in[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(out[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        if (result.output.size() < outputLimit) result.output.append(buffer, static_cast<std::size_t>(count));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

WireGuardLink::WireGuardLink(const ExitSettings& settings) : settings_(settings) {}

WireGuardLink::~WireGuardLink() { down(); }

void WireGuardLink::step(const std::vector<std::string>& arguments, const std::string& sentence,
                         std::string_view input, std::string_view secret) {
    RunResult result = run(arguments, input);
    const bool quotesSecret = !secret.empty() && result.output.find(secret) != std::string::npos;
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    const std::string said = quotesSecret || result.output.empty() ? "" : ": " + result.output;
    if (!secret.empty()) wipe(result.output);
    if (result.status != 0) throw std::runtime_error(sentence + said);
}

void WireGuardLink::up() {
    const std::string& name = settings_.interface;
    // What a killed run left: its interface and its table.
    run({kIp, "link", "del", name});
    run({kNft, "delete", "table", "inet", kExitTable});
    up_ = true;
    try {
        const RunResult added = run({kIp, "link", "add", name, "type", "wireguard"});
        if (added.status != 0) {
            if (added.output.find("Operation not permitted") != std::string::npos)
                throw std::runtime_error("the interface " + name + " could not be made: this user may not make "
                                         "interfaces (it needs CAP_NET_ADMIN)");
            startWireGuardGo(name);
        }
        step({kWg, "set", name, "private-key", settings_.wireguardKey.string(), "listen-port",
              std::to_string(settings_.wireguardPort)},
             "WireGuard did not take the private key and port");
        step({kIp, "address", "add", std::string(kTunnelDns) + "/16", "dev", name},
             "the interface " + name + " did not take its address");
        step({kIp, "address", "add", std::string(kTunnelOpenDns) + "/32", "dev", name},
             "the interface " + name + " did not take its resolver's address");
        step({kIp, "link", "set", name, "up"}, "the interface " + name + " did not come up");
        // The table before forwarding, so that nothing is forwarded unconfined for a moment.
        step({kNft, "-f", "-"}, "the firewall table could not be installed", exitFirewall(settings_));
        const std::string before = readLine(kForwarding);
        if (before != "1") {
            if (!writeLine(kForwarding, "1")) throw std::runtime_error("forwarding could not be turned on");
            forwarding_ = before;
        }
    } catch (...) {
        down();
        throw;
    }
}

void WireGuardLink::down() {
    if (!up_) return;
    up_ = false;
    run({kNft, "delete", "table", "inet", kExitTable});
    run({kIp, "link", "del", settings_.interface});
    // Forwarding goes back off only when the exit turned it on, nobody has set it otherwise
    // since, and no other firewall table forwards (a container engine that started after us
    // finds it on and relies on it without writing it).
    if (!forwarding_.empty() && readLine(kForwarding) == "1") {
        const RunResult chains = run({kNft, "list", "chains"});
        if (chains.output.find("hook forward") != std::string::npos)
            std::cerr << "forwarding stays on: another firewall table forwards on this machine\n";
        else
            writeLine(kForwarding, forwarding_);
    }
    forwarding_.clear();
}

void WireGuardLink::set(const std::string& key, std::string_view presharedKey, const std::string& address) {
    SecretText input(presharedKey);
    input += '\n';
    step({kWg, "set", settings_.interface, "peer", key, "preshared-key", "/dev/stdin",
          "allowed-ips", address + "/32"},
         "WireGuard did not take the peer", input, presharedKey);
}

std::vector<std::string> PeerTable::setMany(const std::vector<NewPeer>& peers) {
    std::vector<std::string> refused;
    for (const auto& peer : peers) {
        try {
            set(peer.key, peer.presharedKey, peer.address);
        } catch (const std::exception&) {
            refused.push_back(peer.key);
        }
    }
    return refused;
}

std::vector<std::string> WireGuardLink::setMany(const std::vector<NewPeer>& peers) {
    // Each preshared key goes into a configuration text: one with anything but base64's
    // characters could add lines of its own, and is refused before wg sees it.
    const auto plain = [](std::string_view key) {
        return !key.empty() && key.size() <= 44 &&
               key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
                   std::string_view::npos;
    };
    std::vector<std::string> refused;
    std::vector<NewPeer> batch;
    const auto flush = [&] {
        if (batch.empty()) return;
        SecretText configuration;
        configuration.reserve(batch.size() * 140);
        for (const NewPeer& peer : batch) {
            configuration += "[Peer]\nPublicKey = ";
            configuration += peer.key;
            configuration += "\nPresharedKey = ";
            configuration += peer.presharedKey;
            configuration += "\nAllowedIPs = ";
            configuration += peer.address;
            configuration += "/32\n";
        }
        // wg refuses the whole text for one bad peer (and says the bad value, which may be a key:
        // its words are not kept). Then each peer of it alone, so that only the bad ones are lost.
        RunResult result = run({kWg, "addconf", settings_.interface, "/dev/stdin"}, configuration.view());
        wipe(result.output);
        if (result.status != 0) {
            const std::vector<std::string> alone = PeerTable::setMany(batch);
            refused.insert(refused.end(), alone.begin(), alone.end());
        }
        batch.clear();
    };
    for (const auto& peer : peers) {
        if (!plain(peer.presharedKey)) {
            refused.push_back(peer.key);
            continue;
        }
        batch.push_back(peer);
        if (batch.size() == kPeersPerCall) flush();
    }
    flush();
    return refused;
}

std::optional<Handshakes> WireGuardLink::latestHandshakes() {
    const RunResult result =
        run({kWg, "show", settings_.interface, "latest-handshakes"}, {}, kMaxHandshakesBytes);
    if (result.status != 0) return std::nullopt;
    return readHandshakes(result.output);
}

void WireGuardLink::remove(const std::string& key) {
    run({kWg, "set", settings_.interface, "peer", key, "remove"});
}

}  // namespace qm::server
