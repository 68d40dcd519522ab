// The server's stores: the service's accounts and grant counts (SQLite, or PostgreSQL when
// several service instances share them: postgres_store.h), a tunnel server's peers (SQLite).
// Each SQLite store lives in a file of its own (0600) in a folder only its owner can enter (0700),
// in WAL mode.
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
#include "server/account_details.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qm::server {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The store cannot be reached just now (a database server down or too slow); it may be back later.
class StoreUnavailable : public StoreError {
public:
    using StoreError::StoreError;
};

// What an account key is stored as: its SHA-256, never the key.
void accountHash(std::string_view key, unsigned char (&digest)[32]);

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
    std::string label;    // empty for none (and for every account an older version made)
    std::string expires;  // its last day, "%Y-%m-%d"; empty: never
    std::string lastGrant;  // the last day it had a grant; empty: none yet
    std::int64_t grantsToday = 0;
};

// The service's accounts and their grants of the day, wherever they are kept. Every call may
// throw StoreError, and StoreUnavailable while the store cannot be reached.
class Accounts {
public:
    virtual ~Accounts() = default;
    // A new account: stores the SHA-256 of a fresh key and returns the key, once. The details
    // are checked already (account_details.h).
    virtual std::string add(std::int64_t* id = nullptr, const AccountDetails& details = {}) = 0;
    // Every account, with its grants of that day.
    virtual std::vector<Account> list(std::string_view today) = 0;
    virtual bool remove(std::int64_t id) = 0;
    // The account a key belongs to, compared by its SHA-256, while it is not past its last day:
    // an expired account is not found, as an unknown key.
    virtual std::optional<std::int64_t> find(std::string_view key, std::string_view today) = 0;
    // Counts one grant of the day for the account; false, counting nothing, once the limit is met.
    // One statement, so that two service processes on one store cannot both take the last grant.
    virtual bool countGrant(std::int64_t account, std::string_view day, int limit) = 0;
    // A store on a database server may wait on the network: the service then calls it from a
    // thread of its own, never the connections'. Such a store connects when asked (making or
    // bringing up to date its tables) and throws StoreError when it cannot.
    virtual bool remote() const { return false; }
    virtual void connect() {}
};

// The accounts in a SQLite file of this machine.
class AccountStore : public Accounts {
public:
    // Brings a store an older version made up to date: its accounts stay, without labels or
    // last days.
    explicit AccountStore(const std::filesystem::path& file);

    std::string add(std::int64_t* id = nullptr, const AccountDetails& details = {}) override;
    std::vector<Account> list(std::string_view today) override;
    bool remove(std::int64_t id) override;
    std::optional<std::int64_t> find(std::string_view key, std::string_view today) override;
    bool countGrant(std::int64_t account, std::string_view day, int limit) override;

private:
    Database db_;
    std::string countsDay_;  // the day whose earlier counts were removed
};

struct StoredPeer {
    std::string key;      // WireGuard public key
    std::string address;  // 10.66.x.y
    SecretText presharedKey;
    std::string until;
    // The id of the grant that made the place, which alone may release it. Empty for a row an
    // older version stored: no grant owns that place, which stays until its day ends.
    std::string grant;
    std::string account;  // the account's tag from that grant, empty without an account
};

class PeerStore {
public:
    // Brings a store an older version made up to date: its rows keep their places, unowned.
    explicit PeerStore(const std::filesystem::path& file);
    // Each change is checkpointed and the log emptied before it returns, so that a preshared key
    // replaced or removed leaves no copy in the log; removed rows are overwritten in the file.
    void put(const StoredPeer& peer);
    void remove(std::string_view key);
    std::vector<StoredPeer> all();

private:
    void emptyLog();
    Database db_;
};

}  // namespace qm::server
