// quillmere-server against its floors, each ratio measured in this one run. Run by server_bench
// (scripts/bench), as root, in a network namespace of its own with the test authority trusted:
//   server_measure FOLDER [STORES]   (FOLDER holds trusted.pem and trusted.key from
//   make-certificates; STORES, on tmpfs, the peer stores of the latency with 10,000 peers)
//   QM_SERVER_BENCH=grants,exchange,peers chooses the parts (all by default).
// grants: grants over TLS, a new connection each, against the same HTTP server answering a
//   constant body (target >= 0.8); exchange: the server's CPU for one whole exchange against one
//   ML-KEM-768 encapsulation plus one wg set alone (target <= 1.5); peers: exchange latency with
//   10,000 peers on the interface against 10 (target <= 1.2).
// The server parts run on one thread of their own, as in the program; the requests are the
// client's own code (a new TLS connection for each). Prints figures, decides nothing.
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/utc_today.h"
#include "keys/base64.h"
#include "keys/quantum_keys.h"
#include "keys/random.h"
#include "keys/wipe.h"
#include "keys/wireguard_keys.h"
#include "servers/api.h"
#include "servers/exchange.h"
#include "server/exit.h"
#include "server/http_server.h"
#include "server/service.h"
#include "server/store.h"
#include "server/tokens.h"
#include "server/wireguard.h"

namespace {

using namespace qm::server;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr const char* kInterface = "qmbench";

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double cpuOf(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The programs a thread ran and waited for (wg): only the thread under measure runs any.
double childrenCpu() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The server's thread: what the program's one io_context thread does, measurable on its own.
class ServerThread {
public:
    ServerThread() : guard_(io.get_executor()), thread_([this] { io.run(); }) {
        pthread_getcpuclockid(thread_.native_handle(), &clock_);
    }
    ~ServerThread() {
        guard_.reset();
        io.stop();
        thread_.join();
    }
    // Runs the work on the server's thread and waits for it.
    template <class Work>
    auto on(Work work) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        asio::post(io, [&task] { task(); });
        return result.get();
    }
    double cpu() const { return cpuOf(clock_); }

    asio::io_context io{1};

private:
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
    clockid_t clock_{};
};

// A tunnel server as the program runs one, on the server's thread: its interface up, its HTTPS
// answering on loopback; all of it taken down again when it goes.
struct RunningExit {
    RunningExit(ServerThread& thread, const ExitSettings& settings, const std::string& serverKey)
        : server(thread), link(settings) {
        server.on([&] {
            exit.emplace(settings, link, serverKey);
            http.emplace(server.io, settings.listen,
                         [this](const Request& request, Respond respond) { exit->handle(request, std::move(respond)); });
            link.up();
            return 0;
        });
        peers = "https://127.0.0.1:" + std::to_string(http->port()) + settings.peersPath;
    }
    ~RunningExit() {
        server.on([this] {
            http.reset();
            exit.reset();
            link.down();
            return 0;
        });
    }
    ServerThread& server;
    WireGuardLink link;
    std::optional<Exit> exit;
    std::optional<HttpServer> http;
    std::string peers;
};

struct Client {
    std::string key;  // WireGuard public key
    std::string grant;
};

std::string newKey() { return *qm::publicKeyOf(qm::newPrivateKey()); }

class Bench {
public:
    explicit Bench(const std::filesystem::path& folder) : folder_(folder) {
        unsigned char seed[32];
        std::fill(std::begin(seed), std::end(seed), 0x42);
        signing_.emplace(SigningKey::fromSeed(seed));
        {
            std::ofstream out(folder / "signing.key");
            out << qm::base64Encode(std::string(32, '\x42')) << "\n";
        }
        std::filesystem::permissions(folder / "signing.key", std::filesystem::perms::owner_read |
                                                                 std::filesystem::perms::owner_write);
        {
            qm::SecretText wireguard = qm::newPrivateKey();
            std::ofstream out(folder / "wireguard.key");
            out << std::string_view(wireguard) << "\n";
        }
        std::filesystem::permissions(folder / "wireguard.key", std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::owner_write);
        tls_.address = "127.0.0.1";
        tls_.certificate = folder / "trusted.pem";
        tls_.key = folder / "trusted.key";
        qm::QuantumKeyPair pair;
        qm::newQuantumKeyPair(pair);
        std::copy(pair.encapsulationKey.begin(), pair.encapsulationKey.end(), encapsulationKey_.begin());
        kem_ = qm::base64Encode(encapsulationKey_.data(), encapsulationKey_.size());
    }

    // The server's CPU for one whole exchange against one encapsulation and one wg set alone.
    void exchangeAgainstFloor() {
        RunningExit running(server_, exitSettings(), serverKey_);
        Exit& exit = *running.exit;
        const std::string& peers = running.peers;

        constexpr int kRounds = 4, kEach = 50;
        double floorCpu = 0, exchangeCpu = 0, exchangeWall = 0, handlerCpu = 0;
        int floorAddress = 0;
        std::vector<Client> done;
        // Rounds in turn, so that whatever else the machine does falls on both alike.
        for (int round = 0; round < kRounds; ++round) {
            std::vector<std::string> keys;
            for (int i = 0; i < kEach; ++i) keys.push_back(newKey());
            const double cpu0 = cpuOf(CLOCK_THREAD_CPUTIME_ID), children0 = childrenCpu();
            for (const auto& key : keys) floorStep(key, floorAddress++);
            floorCpu += cpuOf(CLOCK_THREAD_CPUTIME_ID) - cpu0 + childrenCpu() - children0;
            for (const auto& key : keys) run({"/usr/bin/wg", "set", kInterface, "peer", key, "remove"});

            std::vector<Client> clients = newClients(kEach, "bench");
            const double server0 = server_.cpu(), before = childrenCpu();
            const auto start = Clock::now();
            for (const auto& client : clients) exchangeOnce(client, peers);
            exchangeWall += std::chrono::duration<double>(Clock::now() - start).count();
            exchangeCpu += server_.cpu() - server0 + childrenCpu() - before;
            done.insert(done.end(), clients.begin(), clients.end());

            // The same work without the connection: the exchange's handler called directly.
            std::vector<Client> direct = newClients(kEach, "bench");
            const double handler0 = server_.cpu(), handlerChildren0 = childrenCpu();
            server_.on([&] {
                for (const auto& client : direct) exchangeDirect(exit, client);
                return 0;
            });
            handlerCpu += server_.cpu() - handler0 + childrenCpu() - handlerChildren0;
            done.insert(done.end(), direct.begin(), direct.end());
        }
        const double count = kRounds * kEach;
        const double floor = floorCpu / count * 1e3, whole = exchangeCpu / count * 1e3;
        std::printf("server CPU per exchange (HTTPS, new connection, grant checked, encapsulated, wg set, stored): "
                    "%.3f ms (wall %.3f ms)\n",
                    whole, exchangeWall / count * 1e3);
        std::printf("  of which the handler alone (no connection, no TLS): %.3f ms\n", handlerCpu / count * 1e3);
        std::printf("floor: one ML-KEM-768 encapsulation + one wg set of a peer: %.3f ms\n", floor);
        std::printf("ratio: %.2f (target <= 1.5)\n\n", whole / floor);
        for (const auto& client : done) qm::servers::release(peers, client.grant);
    }

    // Exchange latency with 10 peers on the interface against 10,000: two tunnel servers side by
    // side, each measured in turn. Their stores are on tmpfs (STORES): the disk's sync, which
    // does not grow with the peers, would only add its noise, and fill the 10,000 slowly.
    void latencyAgainstPeers(const std::filesystem::path& stores) {
        ExitSettings fewSettings = exitSettings();
        fewSettings.state = stores / "few";
        ExitSettings manySettings = exitSettings();
        manySettings.interface = std::string(kInterface) + "2";
        manySettings.wireguardPort = 51998;
        manySettings.state = stores / "many";
        manySettings.maxPeers = 20000;
        RunningExit few(server_, fewSettings, serverKey_);
        RunningExit many(server_, manySettings, serverKey_);
        // Peers that stay: added through the exchange itself, on the server's thread.
        const auto fill = [&](RunningExit& running, std::size_t total) {
            std::vector<Client> clients = newClients(total - running.exit->peers(), "bench");
            server_.on([&] {
                for (const auto& client : clients) exchangeDirect(*running.exit, client);
                return 0;
            });
        };
        fill(few, 10);
        const auto start = Clock::now();
        fill(many, 10000);
        const double filling = std::chrono::duration<double>(Clock::now() - start).count();
        // Each measured exchange is a new peer, released again (not timed), so the counts hold.
        struct Samples {
            std::vector<double> wall;
            double cpu = 0;
        };
        const auto sample = [&](RunningExit& running, Samples& samples) {
            const Client client = newClients(1, "bench")[0];
            const double cpu0 = server_.cpu(), children0 = childrenCpu();
            const auto begun = Clock::now();
            exchangeOnce(client, running.peers);
            samples.wall.push_back(std::chrono::duration<double>(Clock::now() - begun).count() * 1e3);
            samples.cpu += server_.cpu() - cpu0 + childrenCpu() - children0;
            qm::servers::release(running.peers, client.grant);
        };
        constexpr int kSamples = 61;
        Samples fewSamples, manySamples;
        for (int i = 0; i < kSamples; ++i) {
            sample(few, fewSamples);
            sample(many, manySamples);
        }
        const int fewPeers = countPeers(fewSettings.interface), manyPeers = countPeers(manySettings.interface);
        const double fewMedian = median(fewSamples.wall), manyMedian = median(manySamples.wall);
        std::printf("exchange latency with %d peers on the interface: median %.3f ms of %d; server CPU %.3f ms\n",
                    fewPeers, fewMedian, kSamples, fewSamples.cpu / kSamples * 1e3);
        std::printf("exchange latency with %d peers on the interface: median %.3f ms of %d; server CPU %.3f ms "
                    "(adding them took %.1f s)\n",
                    manyPeers, manyMedian, kSamples, manySamples.cpu / kSamples * 1e3, filling);
        std::printf("ratio of the server CPU: %.2f\n", manySamples.cpu / fewSamples.cpu);
        std::printf("ratio: %.2f (target <= 1.2)\n\n", manyMedian / fewMedian);
    }

    // Grants a second, a new TLS connection each, against the same server answering a constant body.
    void grantsAgainstConstant() {
        ServiceSettings settings;
        settings.listen = tls_;
        settings.signingKey = folder_ / "signing.key";
        settings.database = folder_ / "service" / "service.db";
        settings.dailyGrants = 1000000;
        settings.exits = {{"bench", "Bench", "", "127.0.0.1:51820", "https://127.0.0.1:1/v1/peers", "", {}}};
        std::optional<Service> service;
        std::optional<HttpServer> granting, constant;
        std::string account;
        server_.on([&] {
            service.emplace(server_.io, settings);
            account = AccountStore(settings.database).add();
            service->setHealth(0, Service::Health::Up, Clock::now());
            // The constant body: a real grant's answer, made once.
            Request request;
            request.method = "POST";
            request.target = "/v1/vpn/grant";
            request.body = nlohmann::json{{"key", newKey()}}.dump();
            request.bearer = account;
            const Answer fixed = service->grant(request);
            granting.emplace(server_.io, settings.listen,
                             [&](const Request& asked, Respond respond) { service->handle(asked, std::move(respond)); });
            constant.emplace(server_.io, settings.listen,
                             [fixed](const Request&, Respond respond) { respond(fixed); });
            return 0;
        });
        const auto base = [](const HttpServer& server) { return "https://127.0.0.1:" + std::to_string(server.port()); };
        const std::string key = newKey();
        double cpu[2] = {0, 0};
        long answered[2] = {0, 0};
        const auto rate = [&](const std::string& url, int which) {
            // The health the grants need is fresh for 30 s: renewed before every round.
            server_.on([&] {
                service->setHealth(0, Service::Health::Up, Clock::now());
                return 0;
            });
            constexpr int kThreads = 2;
            constexpr auto kLength = std::chrono::seconds(3);
            std::atomic<long> count{0}, failed{0};
            const auto start = Clock::now();
            const double server0 = server_.cpu();
            const auto end = start + kLength;
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i)
                threads.emplace_back([&] {
                    while (Clock::now() < end) {
                        try {
                            qm::servers::grant(url, key, account, "");
                            ++count;
                        } catch (const std::exception&) {
                            ++failed;
                        }
                    }
                });
            for (auto& thread : threads) thread.join();
            cpu[which] += server_.cpu() - server0;
            answered[which] += count;
            if (failed) throw std::runtime_error(std::to_string(failed.load()) + " requests failed");
            return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
        };
        std::vector<double> grants, constants;
        for (int round = 0; round < 5; ++round) {
            // Each first in turn: what the machine does meanwhile falls on both alike.
            if (round % 2) grants.push_back(rate(base(*granting), 1));
            constants.push_back(rate(base(*constant), 0));
            if (round % 2 == 0) grants.push_back(rate(base(*granting), 1));
        }
        const double g = median(grants), c = median(constants);
        const auto list = [](const std::vector<double>& rates) {
            std::string text;
            for (double each : rates) text += (text.empty() ? "" : " ") + std::to_string(static_cast<int>(each));
            return text;
        };
        // Capacity: answers per second of the server thread's CPU, what the server gives with a
        // core of its own. The rates seen here are bounded by the clients' own TLS too, which
        // shares this machine's cores with the server.
        const double grantCpu = cpu[1] / static_cast<double>(answered[1]);
        const double constantCpu = cpu[0] / static_cast<double>(answered[0]);
        std::printf("grants over TLS, a new connection each: median %.0f/s (rounds %s); the server's thread "
                    "%.3f ms a grant, %.0f grants per second of its CPU\n",
                    g, list(grants).c_str(), grantCpu * 1e3, 1 / grantCpu);
        std::printf("the same server answering a constant body: median %.0f/s (rounds %s); %.3f ms an "
                    "answer, %.0f per second of its CPU\n",
                    c, list(constants).c_str(), constantCpu * 1e3, 1 / constantCpu);
        std::printf("ratio of the rates seen: %.2f\n", g / c);
        std::printf("ratio of the server's capacity: %.2f (target >= 0.8)\n\n", constantCpu / grantCpu);
        server_.on([&] {
            granting.reset();
            constant.reset();
            service.reset();
            return 0;
        });
    }

private:
    ExitSettings exitSettings() const {
        ExitSettings settings;
        settings.id = "bench";
        settings.listen = tls_;
        settings.servicePublicKey = signing_->publicKey();
        settings.wireguardKey = folder_ / "wireguard.key";
        settings.wireguardPort = 51999;
        settings.interface = kInterface;
        settings.outside = "lo";
        settings.state = folder_ / "exit";
        // Its clients all come from loopback without accounts: no source limit in the way.
        settings.anonymousExchangesBurst = 1000000;
        return settings;
    }

    std::vector<Client> newClients(std::size_t count, const std::string& exit) const {
        std::vector<Client> clients;
        const std::string today = qm::utcToday();
        for (std::size_t i = 0; i < count; ++i) {
            Client client{newKey(), ""};
            client.grant = signing_->sign({exit, client.key, today, qm::randomHex(16), "", serverKey_});
            clients.push_back(std::move(client));
        }
        return clients;
    }

    void exchangeDirect(Exit& exit, const Client& client) const {
        const Answer answer = exit.exchange(nlohmann::json{{"grant", client.grant}, {"kem", kem_}}.dump(), qm::utcToday());
        if (answer.status != 200) throw std::runtime_error("an exchange was refused: " + answer.body);
    }

    void exchangeOnce(const Client& client, const std::string& peers) const {
        const qm::Place place = qm::servers::exchange({client.grant, qm::utcToday(), "127.0.0.1:51999", peers});
        if (!qm::usable(place)) throw std::runtime_error("the exchange gave no usable place");
    }

    // One encapsulation and one wg set, as the exchange does them, alone.
    void floorStep(const std::string& key, int index) const {
        unsigned char ciphertext[qm::kCiphertextBytes];
        unsigned char secret[32];
        if (!qm::encapsulate(encapsulationKey_.data(), ciphertext, secret))
            throw std::runtime_error("encapsulation failed");
        qm::SecretText input = qm::secretBase64(secret, sizeof secret);
        qm::wipe(secret, sizeof secret);
        input += '\n';
        const std::string address = "10.66.250." + std::to_string(index % 250 + 1) + "/32";
        const RunResult result = run({"/usr/bin/wg", "set", kInterface, "peer", key, "preshared-key",
                                      "/dev/stdin", "allowed-ips", address},
                                     input);
        if (result.status != 0) throw std::runtime_error("wg set failed: " + result.output);
    }

    static int countPeers(const std::string& interface) {
        const RunResult result = run({"/usr/bin/wg", "show", interface, "peers"});
        return static_cast<int>(std::count(result.output.begin(), result.output.end(), '\n'));
    }

    std::filesystem::path folder_;
    std::optional<SigningKey> signing_;
    // The bench's tunnel servers' public key, which its grants name.
    const std::string serverKey_ = *qm::publicKeyOf(qm::newPrivateKey());
    Listen tls_;
    std::array<unsigned char, qm::kEncapsulationKeyBytes> encapsulationKey_{};
    std::string kem_;
    ServerThread server_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: server_measure FOLDER [STORES] (run by server_bench)\n");
        return 2;
    }
    try {
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        Bench bench(argv[1]);
        // QM_SERVER_BENCH may name the parts to run: grants, exchange, peers.
        const char* chosen = std::getenv("QM_SERVER_BENCH");
        const auto wanted = [&](const char* part) { return !chosen || std::strstr(chosen, part); };
        if (wanted("grants")) bench.grantsAgainstConstant();
        if (wanted("exchange")) bench.exchangeAgainstFloor();
        if (wanted("peers")) bench.latencyAgainstPeers(argc > 2 ? argv[2] : std::filesystem::path(argv[1]) / "stores");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "server_measure: %s\n", error.what());
        return 1;
    }
}
