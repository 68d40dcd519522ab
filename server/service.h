// The service: the exits list, grants, the leak check and the chat, over the HTTP server.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/config.h"
#include "server/exit_health.h"
#include "server/http_client.h"
#include "server/http_server.h"
#include "server/metrics.h"
#include "server/source_buckets.h"
#include "server/store.h"
#include "server/tokens.h"

namespace qm::server {

// Why a grant was refused, for the metrics: the labels, in this order, are kGrantRefusalLabels.
// An expired account is an unknown one here too.
enum class GrantRefusal {
    NoAccount, UnknownAccount, BadRequest, NoSuchExit, NoExitUp, ExitFull, DailyLimit, SourceLimit,
    Database, Busy, Failed
};
inline constexpr std::array<std::string_view, 11> kGrantRefusalLabels = {
    "no_account", "unknown_account", "bad_request", "no_such_exit", "no_exit_up", "exit_full",
    "daily_limit", "source_limit", "database", "busy", "failed"};

class Service {
public:
    // Opens the store and reads the signing key; throws a sentence when either fails. A database
    // that cannot be reached yet is no failure: grants wait for it (503) and exits are served.
    Service(boost::asio::io_context& io, const ServiceSettings& settings);
    ~Service();

    void handle(const Request& request, Respond respond);
    // Polls every tunnel server's health now and then every 10 s.
    void startPolling();
    void stopPolling();

    // What the service knows of a tunnel server (an index into settings.exits, one entry per
    // [[service.exit]] block): its state and load as it last answered; set by the polls, or by
    // tests. Grants counted onto it since are forgotten: the answer counts them itself.
    // Its WireGuard public key, as it said it: each grant names the one tunnel server it is for.
    enum class Health { Down, Up, Full };
    // How many names its strict resolver refuses, as it said (0: none, or it did not say).
    void setHealth(std::size_t server, Health health, std::chrono::steady_clock::time_point when,
                   int peers = 0, int capacity = 0, std::string serverKey = {}, std::size_t blocked = 0);

    // The answers, for tests that need no sockets. grant() may block on a database server: handle()
    // calls it on the store's own thread then.
    Answer exits() const;
    Answer grant(const Request& request);
    Answer check(const Request& request) const;
    // What the service counts, in Prometheus' text format: grants, refusals by reason, health
    // polls and their failures by reason, tunnel servers up, waits for the database.
    std::string metricsText() const;
    // What a poll of the tunnel server read: counted, and logged when it differs from the last.
    void polled(std::size_t server, const HealthReading& reading);

private:
    // An exit id and its tunnel servers, in the order of the configuration.
    struct Pool {
        std::size_t first;  // the block that names it and its country
        std::vector<std::size_t> servers;
    };
    Health healthOf(const Pool& pool) const;
    // Whether strict blocking refuses the blocklist's names on every server of the pool that is up.
    bool blocksOf(const Pool& pool) const;
    Health serverHealth(std::size_t server) const;  // with seenLock_ held
    // The least loaded of the pool's tunnel servers that are up, if one is.
    // Of the pool's servers that are up, the least loaded, leaving out the one whose WireGuard key
    // is elsewhere (when it is not empty).
    std::optional<std::size_t> leastLoaded(const Pool& pool, const std::string& elsewhere = {}) const;
    void poll();
    void chat(const Request& request, Respond respond);
    // The chat's question to the model, once the asker may ask.
    void ask(const Request& request, Respond respond);
    // The account a request's bearer is the key of, or the answer that refuses the request.
    std::variant<std::int64_t, Answer> accountOf(const Request& request);
    Answer refused(GrantRefusal reason, Answer answer);
    Answer decideGrant(const Request& request);

    boost::asio::io_context& io_;
    ServiceSettings settings_;
    Answer storeFailed(const StoreError& failure);

    std::unique_ptr<Accounts> accounts_;
    SigningKey signing_;
    std::shared_ptr<boost::asio::ssl::context> exitTls_;
    std::shared_ptr<boost::asio::ssl::context> chatTls_;
    boost::asio::steady_timer timer_;
    std::vector<Pool> pools_;
    struct Seen {
        Health health = Health::Down;
        int peers = 0;
        int capacity = 0;
        int granted = 0;  // grants made onto it since its last answer
        std::chrono::steady_clock::time_point when{};
        std::string serverKey;
        std::size_t blocked = 0;
    };
    std::vector<Seen> seen_;
    mutable std::mutex seenLock_;  // the polls write it, grants on the store's thread read it
    int chats_ = 0;
    // A database server's store is used from this one thread, off the connections' thread; at
    // most kMaxWaiting grants wait for it.
    std::optional<boost::asio::thread_pool> storeThread_;
    std::atomic<int> waiting_{0};
    std::atomic<bool> storeDown_{false};
    // Grants without an account, by source; used on the one thread grants are made on.
    SourceBuckets anonymous_;

    Count grants_;
    CountsBy<GrantRefusal, kGrantRefusalLabels.size()> refusals_{kGrantRefusalLabels};
    Count polls_;
    CountsBy<PollFailure, kPollFailureLabels.size()> pollFailures_{kPollFailureLabels};
    Count databaseUnreachable_;
    // What each tunnel server's last poll read, so that the log speaks only of a change; on the
    // connections' thread alone.
    struct LastPoll {
        bool known = false;
        bool answered = false;
        PollFailure failure = PollFailure::Unreachable;
        unsigned status = 0;
    };
    std::vector<LastPoll> lastPolls_;
};

}  // namespace qm::server
