// The server's SQLite stores: the service's accounts and grant counts, a tunnel server's peers.
// Each lives in a file of its own (0600) in a folder only its owner can enter (0700), in WAL mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "keys/secret_text.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qm::server {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Database {
public:
    // Makes the folder (0700) when it is missing, opens or makes the file (0600).
    explicit Database(const std::filesystem::path& file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const char* sql);
    sqlite3* handle() const { return db_; }
    [[noreturn]] void fail(const std::string& what) const;
    // The statement for this text, prepared on first use and kept while the store is open. One
    // use at a time: the caller resets it.
    sqlite3_stmt* prepared(const char* sql) const;

private:
    sqlite3* db_ = nullptr;
    std::filesystem::path file_;
    mutable std::map<std::string, sqlite3_stmt*, std::less<>> prepared_;
};

struct Account {
    std::int64_t id = 0;
    std::string created;  // UTC, "%Y-%m-%d %H:%M:%S"
};

class AccountStore {
public:
    explicit AccountStore(const std::filesystem::path& file);

    // A new account: stores the SHA-256 of a fresh key and returns the key, once.
    std::string add(std::int64_t* id = nullptr);
    std::vector<Account> list();
    bool remove(std::int64_t id);
    // The account a key belongs to, compared by its SHA-256.
    std::optional<std::int64_t> find(std::string_view key);
    // Counts one grant of the day for the account; false, counting nothing, once the limit is met.
    bool countGrant(std::int64_t account, std::string_view day, int limit);

private:
    Database db_;
    std::string countsDay_;  // the day whose earlier counts were removed
};

struct StoredPeer {
    std::string key;      // WireGuard public key
    std::string address;  // 10.66.x.y
    SecretText presharedKey;
    std::string until;
};

class PeerStore {
public:
    explicit PeerStore(const std::filesystem::path& file);
    void put(const StoredPeer& peer);
    void remove(std::string_view key);
    std::vector<StoredPeer> all();

private:
    Database db_;
};

}  // namespace qm::server
