// The service's accounts in PostgreSQL, for several service instances that share them. libpq is
// blocking: the service calls this store from a worker thread of its own, never from the thread
// that serves the connections, and every call is bounded (connect_timeout, tcp_user_timeout,
// statement_timeout), so a dead database holds up only the grants that wait for it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "keys/secret_text.h"
#include "server/config.h"
#include "server/store.h"

struct pg_conn;

namespace qm::server {

// What is wrong with a connection string, as a sentence; nullopt when it can be used. A string
// kept in the configuration itself (not in a file of its own) must not carry a password.
std::optional<std::string> connectionProblem(std::string_view connection, bool passwordAllowed);

class PostgresAccounts : public Accounts {
public:
    // Connects only when first asked.
    explicit PostgresAccounts(SecretText connection);
    ~PostgresAccounts() override;
    PostgresAccounts(const PostgresAccounts&) = delete;
    PostgresAccounts& operator=(const PostgresAccounts&) = delete;

    // Connects now when not connected, making or bringing up to date the tables; throws
    // StoreUnavailable with a sentence when the database cannot be reached.
    void connect() override;
    bool remote() const override { return true; }

    std::string add(std::int64_t* id = nullptr, const AccountDetails& details = {}) override;
    std::vector<Account> list(std::string_view today) override;
    bool remove(std::int64_t id) override;
    std::optional<std::int64_t> find(std::string_view key, std::string_view today) override;
    bool countGrant(std::int64_t account, std::string_view day, int limit) override;

    struct Result;
    struct Param {
        std::string_view value;
        bool binary = false;
    };

private:
    // One statement on the connection as it is; run() connects first, and tries once more on a
    // new connection when the old one was lost.
    Result execute(const char* sql, std::initializer_list<Param> params);
    Result run(const char* sql, std::initializer_list<Param> params);
    void migrate();
    void drop();

    SecretText connection_;
    pg_conn* db_ = nullptr;
    // After a failed connect, requests are refused at once for a moment rather than each waiting
    // out its own connect timeout.
    std::chrono::steady_clock::time_point failedAt_{};
    std::string failure_;
};

// The service's accounts as its settings name them: PostgreSQL, or the SQLite file. Reads the
// connection file (checked by checkFiles) now; throws a sentence when it cannot be used.
std::unique_ptr<Accounts> openAccounts(const ServiceSettings& settings);

}  // namespace qm::server
