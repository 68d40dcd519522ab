// quillmere-server: the service, a tunnel server, or both, as its configuration says; and the
// verbs that make its keys and its accounts.
#include <sodium.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/utc_today.h"
#include "keys/base64.h"
#include "keys/wipe.h"
#include "keys/wireguard_keys.h"
#include "server/account_details.h"
#include "server/config.h"
#include "server/exit.h"
#include "server/exit_health.h"
#include "server/metrics.h"
#include "server/http_server.h"
#include "server/blocklist.h"
#include "server/postgres_store.h"
#include "server/resolver.h"
#include "server/service.h"
#include "server/store.h"
#include "server/tokens.h"
#include "server/wireguard.h"

namespace {

using namespace qm::server;
namespace asio = boost::asio;

constexpr const char* kDefaultConfig = "/etc/quillmere/server.toml";

constexpr const char* kHelp = R"(quillmere-server: the Quillmere service and tunnel server.

Usage:
  quillmere-server [--config FILE] [--role R] [run]   run the roles the configuration names,
                                             or only R (service or exit)
  quillmere-server [--config FILE] [--role R] check   check the configuration and its files,
                                             change nothing
  quillmere-server [--role R] keys FOLDER    make the service's signing key (FOLDER/signing.key)
                                             and a tunnel server's WireGuard key
                                             (FOLDER/wireguard.key), 0600, and print their
                                             public halves; only R's key with --role
  quillmere-server [--config FILE] account add [--label TEXT] [--expires DATE]
                                             make an account; prints its key once. The label
                                             says whose it is (at most 100 bytes); DATE
                                             (YYYY-MM-DD, UTC) is its last day: after it, its key
                                             is refused as an unknown one
  quillmere-server [--config FILE] account list       list accounts: id, made, label, last day,
                                             last day with a grant, grants today (never keys)
  quillmere-server [--config FILE] account remove ID  remove an account
  quillmere-server [--config FILE] blocklist [LIST]   load LIST (or the exit's blocklist) into
                                             the tunnel's strict resolver, as root
  quillmere-server --help

The configuration is )" "/etc/quillmere/server.toml" R"( unless --config names another.
Signals: SIGHUP reads the certificates again; SIGTERM and SIGINT stop, taking the tunnel down.
Started by systemd through a socket unit, the service answers on the socket systemd holds, which
must listen where [service] listen says.
)";

// The socket systemd holds for the service when it started this program through a socket unit
// (LISTEN_PID and LISTEN_FDS, the first at descriptor 3); -1 without one.
int handedSocket() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    if (!pid || !count || std::to_string(::getpid()) != pid) return -1;
    const std::string fds = count;
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (fds != "1") throw std::runtime_error("systemd handed over " + fds.substr(0, 8) + " sockets; the service takes one");
    return 3;
}

// Writes a secret to a new file that only its owner can read; refuses to replace one.
void writeSecret(const std::filesystem::path& file, qm::SecretText& secret) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        secret.clear();
        throw std::runtime_error("the key file " + file.string() +
                                 " could not be made (is one there already?)");
    }
    secret += '\n';
    const bool written = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
    secret.clear();
    if (::close(fd) != 0 || !written) throw std::runtime_error("the key file " + file.string() + " could not be written");
}

int makeKeys(const std::filesystem::path& folder, const std::optional<std::string>& role) {
    if (role && *role != "service" && *role != "exit")
        throw std::runtime_error("there is no role \"" + role->substr(0, 16) + "\": say service or exit");
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw std::runtime_error("the folder " + folder.string() + " could not be made");
    // Each role's folder holds its own key only: the service never the tunnel server's, and the
    // other way round.
    if (!role || *role == "service") {
        qm::SecretText seed = newSigningSeed();
        unsigned char raw[32];
        {
            auto decoded = qm::base64Decode(seed);
            std::copy(decoded->begin(), decoded->end(), raw);
            qm::wipe(*decoded);
        }
        const std::string servicePublic = SigningKey::fromSeed(raw).publicKey();
        qm::wipe(raw, sizeof raw);
        writeSecret(folder / "signing.key", seed);
        std::cout << "service signing key: " << (folder / "signing.key").string() << "\n"
                  << "  its public half, for each tunnel server's exit.service_public_key:\n  "
                  << servicePublic << "\n";
    }
    if (!role || *role == "exit") {
        qm::SecretText wireguard = qm::newPrivateKey();
        const std::string wireguardPublic = *qm::publicKeyOf(wireguard);
        writeSecret(folder / "wireguard.key", wireguard);
        std::cout << "tunnel server WireGuard key: " << (folder / "wireguard.key").string() << "\n"
                  << "  its public half: " << wireguardPublic << "\n";
    }
    return 0;
}

int account(const Config& config, const std::vector<std::string>& words) {
    if (!config.service) throw std::runtime_error("the configuration has no [service] part, so no accounts");
    const auto accounts = openAccounts(*config.service);
    Accounts& store = *accounts;
    const std::string verb = words.size() > 1 ? words[1] : "";
    if (verb == "add") {
        AccountDetails details;
        bool labelled = false;
        for (std::size_t at = 2; at < words.size(); at += 2) {
            if (at + 1 >= words.size() || (words[at] != "--label" && words[at] != "--expires"))
                throw std::runtime_error("say account add [--label TEXT] [--expires YYYY-MM-DD]");
            if (words[at] == "--label") {
                if (auto problem = labelProblem(words[at + 1])) throw std::runtime_error(*problem);
                details.label = words[at + 1];
                labelled = true;
            } else if (auto problem = expiryProblem(words[at + 1], qm::utcToday())) {
                throw std::runtime_error(*problem);
            } else {
                details.expires = words[at + 1];
            }
        }
        std::int64_t id = 0;
        const std::string key = store.add(&id, details);
        std::cout << "account " << id << (labelled ? " (" + details.label + ")" : "")
                  << (details.expires.empty() ? "" : ", good through " + details.expires + " (UTC),")
                  << " made. Its key, shown this once:\n" << key << "\n";
        return 0;
    }
    if (verb == "list" && words.size() == 2) {
        // Tab-separated, one account a line; "-" for nothing.
        const auto shown = [](const std::string& value) { return value.empty() ? std::string("-") : value; };
        std::cout << "id\tmade\tlabel\tlast day\tlast grant\tgrants today\n";
        for (const auto& entry : store.list(qm::utcToday()))
            std::cout << entry.id << "\t" << entry.created << "\t" << shown(printableLabel(entry.label)) << "\t"
                      << shown(entry.expires) << "\t" << shown(entry.lastGrant) << "\t" << entry.grantsToday << "\n";
        return 0;
    }
    if (verb == "remove" && words.size() == 3) {
        char* end = nullptr;
        const long long id = std::strtoll(words[2].c_str(), &end, 10);
        if (words[2].empty() || *end != '\0') throw std::runtime_error("an account id is a number");
        if (!store.remove(id)) throw std::runtime_error("there is no account " + words[2]);
        std::cout << "account " << id << " removed\n";
        return 0;
    }
    throw std::runtime_error("say account add [--label TEXT] [--expires YYYY-MM-DD], account list or account remove ID");
}

// The strict resolver's zones from the list: written beside unbound's configuration, which root
// owns, so the unit runs this as root before the exit starts.
int blocklist(const Config& config, const std::vector<std::string>& words) {
    if (!config.exit) throw std::runtime_error("the configuration has no [exit] part, so no tunnel resolver");
    if (words.size() > 2) throw std::runtime_error("say blocklist, or blocklist LIST");
    const std::filesystem::path list = words.size() == 2 ? std::filesystem::path(words[1]) : config.exit->blocklist;
    if (list.empty()) throw std::runtime_error("say blocklist LIST, or name the list in exit.blocklist");
    const std::size_t names = loadBlocklist(list, config.exit->resolver);
    std::cout << "the tunnel's strict resolver now refuses the " << names << " names of " << list.string()
              << " and every name under them\n";
    return 0;
}

std::string wireguardPublicKey(const std::filesystem::path& file) {
    auto key = qm::publicKeyOf(readKeyLine(file));
    if (!key) throw std::runtime_error("the WireGuard key file " + file.string() + " does not hold a WireGuard private key");
    return *key;
}

int runServer(const Config& config) {
    asio::io_context io(1);
    std::optional<Service> service;
    std::optional<HttpServer> serviceServer, exitServer;
    std::optional<WireGuardLink> link;
    std::optional<Exit> exit;
    std::string exitPublic;
    if (config.exit) exitPublic = wireguardPublicKey(config.exit->wireguardKey);

    // Everything that can fail on input first; the links and the firewall last.
    const int handed = handedSocket();
    if (handed >= 0 && !config.service) {
        ::close(handed);
        throw std::runtime_error("systemd handed over a socket, but only the service takes one and it is not run here");
    }
    if (config.service) {
        service.emplace(io, *config.service);
        Handler handler = [&](const Request& request, Respond respond) { service->handle(request, std::move(respond)); };
        if (handed >= 0) serviceServer.emplace(io, config.service->listen, handed, std::move(handler));
        else serviceServer.emplace(io, config.service->listen, std::move(handler));
    }
    // Each role's counts on its own loopback port, when the configuration names one; bound
    // before the link is up, so that a port in use stops the start with nothing to undo. The
    // exit answers them once it is made, below.
    std::optional<HttpServer> serviceMetrics, exitMetrics;
    if (service && config.service->metrics) {
        serviceMetrics.emplace(io, *config.service->metrics, [&](const Request& request, Respond respond) {
            respond(metricsAnswer(request, service->metricsText()));
        });
        std::cerr << "service: metrics on port " << serviceMetrics->port() << "\n";
    }
    if (config.exit && config.exit->metrics) {
        exitMetrics.emplace(io, *config.exit->metrics, [&](const Request& request, Respond respond) {
            respond(metricsAnswer(request, exit->metricsText()));
        });
        std::cerr << "exit " << config.exit->id << ": metrics on port " << exitMetrics->port() << "\n";
    }
    if (config.exit) {
        exitServer.emplace(io, config.exit->listen,
                           [&](const Request& request, Respond respond) { exit->handle(request, std::move(respond)); });
        link.emplace(*config.exit);
        // Run as root (no unit to do it first), the exit loads its list itself.
        if (!config.exit->blocklist.empty() && ::geteuid() == 0) {
            try {
                const std::size_t names = loadBlocklist(config.exit->blocklist, config.exit->resolver);
                std::cerr << "exit: the strict resolver refuses the blocklist's " << names << " names\n";
            } catch (const std::exception& failure) {
                std::cerr << "exit: the blocklist was not loaded: " << failure.what() << "\n";
            }
        }
        exit.emplace(*config.exit, *link, exitPublic);
        link->up();
        exit->restore(qm::utcToday());
        std::cerr << "exit " << config.exit->id << ": interface " << config.exit->interface
                  << " up, listening on port " << exitServer->port() << "\n";
    }
    if (service) {
        service->startPolling();
        std::cerr << "service: listening on port " << serviceServer->port() << ", "
                  << config.service->exits.size() << " exits\n";
    }

    asio::steady_timer sweeper(io);
    std::function<void()> sweep = [&] {
        sweeper.expires_after(std::chrono::minutes(1));
        sweeper.async_wait([&](boost::system::error_code error) {
            if (error) return;
            if (exit) exit->sweep(qm::utcToday(), std::chrono::steady_clock::now());
            sweep();
        });
    };
    if (exit) sweep();

    asio::signal_set reload(io, SIGHUP);
    std::function<void()> onReload = [&] {
        reload.async_wait([&](boost::system::error_code error, int) {
            if (error) return;
            for (auto* server : {serviceServer ? &*serviceServer : nullptr, exitServer ? &*exitServer : nullptr}) {
                if (!server) continue;
                try {
                    server->reloadCertificate();
                } catch (const std::exception& failure) {
                    std::cerr << "the certificate was not reloaded, the old one stays: " << failure.what() << "\n";
                }
            }
            std::cerr << "certificates read again\n";
            onReload();
        });
    };
    onReload();
    asio::signal_set stop(io, SIGTERM, SIGINT);
    stop.async_wait([&](boost::system::error_code, int) {
        std::cerr << "stopping\n";
        io.stop();
    });
    io.run();
    if (link) link->down();
    std::cerr << "stopped\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Every file this program makes (stores, their journals, keys) is its owner's alone.
    ::umask(077);
    std::vector<std::string> words(argv + 1, argv + argc);
    std::filesystem::path configFile = kDefaultConfig;
    if (!words.empty() && (words[0] == "--help" || words[0] == "-h" || words[0] == "help")) {
        std::cout << kHelp;
        return 0;
    }
    std::optional<std::string> role;
    while (words.size() >= 2 && (words[0] == "--config" || words[0] == "--role")) {
        if (words[0] == "--config") configFile = words[1];
        else role = words[1];
        words.erase(words.begin(), words.begin() + 2);
    }
    try {
        if (sodium_init() < 0) throw std::runtime_error("the signing library could not start");
        const std::string verb = words.empty() ? "run" : words[0];
        if (verb == "keys") {
            if (words.size() != 2) throw std::runtime_error("say keys FOLDER");
            return makeKeys(words[1], role);
        }
        if (verb != "run" && verb != "check" && verb != "account" && verb != "blocklist")
            throw std::runtime_error("there is no verb \"" + verb + "\": see quillmere-server --help");
        Config config = readConfig(configFile, connectionProblem);
        if (verb == "account") return account(config, words);
        if (verb == "blocklist") return blocklist(config, words);
        if (role) keepRole(config, *role, configFile.string());
        checkFiles(config);
        checkOutside(config);
        if (verb == "check" && config.exit && !config.exit->blocklist.empty()) {
            const std::size_t names = readBlocklist(config.exit->blocklist).size();
            std::cout << "the blocklist " << config.exit->blocklist.string() << " holds " << names << " names\n";
        }
        if (verb == "check") {
            // The tunnel servers as the service will poll them: a certificate it does not trust
            // is found now, not by a silent "down" later.
            if (config.service && !checkExitHealth(*config.service, std::cout))
                throw std::runtime_error("the configuration " + configFile.string() +
                                         " reads well, but a tunnel server's health answer above needs mending");
            std::cout << "the configuration " << configFile.string() << " is sound\n";
            return 0;
        }
        if (words.size() > 1) throw std::runtime_error("run takes nothing more: see quillmere-server --help");
        return runServer(config);
    } catch (const std::exception& error) {
        std::cerr << "quillmere-server: " << error.what() << "\n";
        return 1;
    }
}
