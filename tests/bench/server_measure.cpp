// quillmere-server against its floors, each ratio measured in this one run. Run by server_bench
// (scripts/bench), as root, in a network namespace of its own with the test authority trusted:
//   server_measure FOLDER   (FOLDER holds trusted.pem and trusted.key from make-certificates)
// The server parts run on one thread of their own, as in the program; the client's requests are
// the client's own code (a new TLS connection for each). Prints figures, decides nothing.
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
        ExitSettings settings = exitSettings();
        WireGuardLink link(settings);
        std::optional<Exit> exit;
        std::optional<HttpServer> http;
        server_.on([&] {
            exit.emplace(settings, link, newKey());
            http.emplace(server_.io, settings.listen,
                         [&](const Request& request, Respond respond) { exit->handle(request, std::move(respond)); });
            link.up();
            return 0;
        });
        const std::string peers = "https://127.0.0.1:" + std::to_string(http->port()) + settings.peersPath;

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
                for (const auto& client : direct) exchangeDirect(*exit, client);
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
        server_.on([&] {
            http.reset();
            exit.reset();
            link.down();
            return 0;
        });
    }

    // Exchange latency with 10 peers on the interface, and again with 10,000.
    void latencyAgainstPeers() {
        ExitSettings settings = exitSettings();
        settings.state = folder_ / "exit-peers";
        settings.maxPeers = 20000;
        WireGuardLink link(settings);
        std::optional<Exit> exit;
        std::optional<HttpServer> http;
        server_.on([&] {
            exit.emplace(settings, link, newKey());
            http.emplace(server_.io, settings.listen,
                         [&](const Request& request, Respond respond) { exit->handle(request, std::move(respond)); });
            link.up();
            return 0;
        });
        const std::string peers = "https://127.0.0.1:" + std::to_string(http->port()) + settings.peersPath;
        // Peers that stay: added through the exchange itself, on the server's thread.
        const auto fill = [&](std::size_t total) {
            const auto start = Clock::now();
            std::vector<Client> clients = newClients(total - exit->peers(), "bench");
            server_.on([&] {
                for (const auto& client : clients) exchangeDirect(*exit, client);
                return 0;
            });
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        // Each measured exchange is a new peer, released again (not timed), so the count holds.
        constexpr int kSamples = 41;
        const auto latency = [&] {
            std::vector<double> times;
            for (const auto& client : newClients(kSamples, "bench")) {
                const auto start = Clock::now();
                exchangeOnce(client, peers);
                times.push_back(std::chrono::duration<double>(Clock::now() - start).count() * 1e3);
                qm::servers::release(peers, client.grant);
            }
            return median(times);
        };
        fill(10);
        const double few = latency();
        const std::size_t before = exit->peers();
        const double filling = fill(10000);
        const double many = latency();
        const int onInterface = countPeers();
        std::printf("exchange latency with %zu peers: median %.3f ms of %d\n", before, few, kSamples);
        std::printf("exchange latency with %d peers on the interface: median %.3f ms of %d "
                    "(adding the %zu took %.1f s, %.3f ms each)\n",
                    onInterface, many, kSamples, 10000 - before, filling, filling / (10000 - static_cast<double>(before)) * 1e3);
        std::printf("ratio: %.2f (target <= 1.2)\n\n", many / few);
        server_.on([&] {
            http.reset();
            exit.reset();
            link.down();
            return 0;
        });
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
        double handlerWall = 0;
        int slow = 0;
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
                             [&](const Request& asked, Respond respond) {
                                 const auto t0 = Clock::now();
                                 service->handle(asked, std::move(respond));
                                 const double took = std::chrono::duration<double>(Clock::now() - t0).count();
                                 handlerWall += took;
                                 if (took > 0.005) ++slow;
                             });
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
            const auto end = Clock::now() + kLength;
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
            const auto start = Clock::now();
            const double server0 = server_.cpu();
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
            for (double rate : rates) text += (text.empty() ? "" : " ") + std::to_string(static_cast<int>(rate));
            return text;
        };
        std::printf("slow handlers %d; handler wall per grant %.3f ms\n", slow, handlerWall / static_cast<double>(answered[1]) * 1e3);
        std::printf("rounds: grants %s; constant %s\n", list(grants).c_str(), list(constants).c_str());
        std::printf("grants over TLS, a new connection each: median %.0f/s of 5 rounds\n", g);
        std::printf("the same server answering a constant body: median %.0f/s of 5 rounds\n", c);
        std::printf("server CPU per answer: grant %.3f ms, constant %.3f ms\n", cpu[1] / static_cast<double>(answered[1]) * 1e3,
                    cpu[0] / static_cast<double>(answered[0]) * 1e3);
        std::printf("ratio: %.2f (target >= 0.8)\n\n", g / c);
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
        return settings;
    }

    std::vector<Client> newClients(std::size_t count, const std::string& exit) const {
        std::vector<Client> clients;
        const std::string today = qm::utcToday();
        for (std::size_t i = 0; i < count; ++i) {
            Client client{newKey(), ""};
            client.grant = signing_->sign({exit, client.key, today, randomHex(16)});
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

    static int countPeers() {
        const RunResult result = run({"/usr/bin/wg", "show", kInterface, "peers"});
        return static_cast<int>(std::count(result.output.begin(), result.output.end(), '\n'));
    }

    std::filesystem::path folder_;
    std::optional<SigningKey> signing_;
    Listen tls_;
    std::array<unsigned char, qm::kEncapsulationKeyBytes> encapsulationKey_{};
    std::string kem_;
    ServerThread server_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: server_measure FOLDER (run by server_bench)\n");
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
        if (wanted("peers")) bench.latencyAgainstPeers();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "server_measure: %s\n", error.what());
        return 1;
    }
}
