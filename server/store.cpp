#include "server/store.h"

#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "keys/random.h"
#include "server/tokens.h"

namespace qm::server {
namespace {

// One use of a statement the database keeps prepared; reset, its values cleared, when it goes.
class Statement {
public:
    Statement(const Database& db, const char* sql) : db_(db), statement_(db.prepared(sql)) {}
    ~Statement() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::string_view text) {
        if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK)
            db_.fail("bind");
        return *this;
    }
    Statement& bindBlob(int index, const unsigned char* bytes, int count) {
        if (sqlite3_bind_blob(statement_, index, bytes, count, SQLITE_TRANSIENT) != SQLITE_OK)
            db_.fail("bind");
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) db_.fail("bind");
        return *this;
    }
    // True while there is a row.
    bool step() {
        const int status = sqlite3_step(statement_);
        if (status == SQLITE_ROW) return true;
        if (status != SQLITE_DONE) db_.fail("step");
        return false;
    }
    std::string text(int column) {
        const auto* value = sqlite3_column_text(statement_, column);
        return value ? std::string(reinterpret_cast<const char*>(value),
                                   static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                     : std::string();
    }
    // A column that holds a secret, copied only into memory that wipes itself.
    SecretText secret(int column) {
        const auto* value = sqlite3_column_text(statement_, column);
        if (!value) return {};
        return SecretText(std::string_view(reinterpret_cast<const char*>(value),
                                           static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))));
    }
    std::int64_t number(int column) { return sqlite3_column_int64(statement_, column); }

private:
    const Database& db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Whether a table has the column: a table an older version made may lack it. The table's name
// is ours, never outside text.
bool hasColumn(const Database& db, std::string_view table, std::string_view column) {
    Statement columns(db, "SELECT name FROM pragma_table_info(?)");
    columns.bind(1, table);
    while (columns.step())
        if (columns.text(0) == column) return true;
    return false;
}

}  // namespace

void accountHash(std::string_view key, unsigned char (&digest)[32]) {
    static_assert(crypto_hash_sha256_BYTES == 32);
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(key.data()), key.size());
}

Database::Database(const std::filesystem::path& file) : file_(file) {
    const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error || ::chmod(folder.c_str(), 0700) != 0)
            throw StoreError("the state folder " + folder.string() + " could not be made");
    }
    // The store's journal files are made with the process's mask; the file itself is made here.
    const mode_t previous = ::umask(077);
    const int status = sqlite3_open_v2(file.c_str(), &db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                           SQLITE_OPEN_FULLMUTEX, nullptr);
    ::umask(previous);
    if (status != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError("the store " + file.string() + " could not be opened");
    }
    ::chmod(file.c_str(), 0600);
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    // Removed rows are overwritten, not left in free pages: peers' secrets go with their rows.
    exec("PRAGMA secure_delete=ON");
}

Database::~Database() {
    for (auto& [sql, statement] : prepared_) sqlite3_finalize(statement);
    sqlite3_close(db_);
}

sqlite3_stmt* Database::prepared(const char* sql) const {
    // Preparing was a third of a grant's time: each statement is prepared once per store.
    auto found = prepared_.find(sql);
    if (found != prepared_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
        fail("prepare");
    prepared_.emplace(sql, statement);
    return statement;
}

void Database::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        sqlite3_free(message);
        fail("exec");
    }
}

void Database::fail(const std::string& what) const {
    throw StoreError("the store " + file_.string() + " failed (" + what + "): " +
                     sqlite3_errmsg(db_));
}

AccountStore::AccountStore(const std::filesystem::path& file) : db_(file) {
    // Every grant writes its count: waiting for the disk on each one held the service's only
    // thread for milliseconds. A commit still survives the program's end; what a power cut may
    // take is the last moments' counts, a grant or two more that day. Accounts themselves are
    // synced when made or removed (below).
    db_.exec("PRAGMA synchronous=NORMAL");
    db_.exec("CREATE TABLE IF NOT EXISTS accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, "
             "hash BLOB NOT NULL UNIQUE, created TEXT NOT NULL, label TEXT NOT NULL DEFAULT '', "
             "expires TEXT NOT NULL DEFAULT '', last_grant TEXT NOT NULL DEFAULT '')");
    db_.exec("CREATE TABLE IF NOT EXISTS grants (account INTEGER NOT NULL, day TEXT NOT NULL, "
             "count INTEGER NOT NULL, PRIMARY KEY (account, day))");
    // An older version's table has no labels or last days: its accounts get none, and never
    // expire. Looked at under the write lock, so that two processes starting at once do not both
    // add the columns.
    db_.exec("BEGIN IMMEDIATE");
    if (!hasColumn(db_, "accounts", "label")) {
        db_.exec("ALTER TABLE accounts ADD COLUMN label TEXT NOT NULL DEFAULT ''");
        db_.exec("ALTER TABLE accounts ADD COLUMN expires TEXT NOT NULL DEFAULT ''");
        db_.exec("ALTER TABLE accounts ADD COLUMN last_grant TEXT NOT NULL DEFAULT ''");
    }
    db_.exec("COMMIT");
}

std::string AccountStore::add(std::int64_t* id, const AccountDetails& details) {
    const std::string key = randomHex(32);
    unsigned char digest[crypto_hash_sha256_BYTES];
    accountHash(key, digest);
    Statement(db_, "INSERT INTO accounts (hash, created, label, expires) VALUES (?, datetime('now'), ?, ?)")
        .bindBlob(1, digest, sizeof digest)
        .bind(2, details.label)
        .bind(3, details.expires)
        .step();
    if (id) *id = sqlite3_last_insert_rowid(db_.handle());
    // A checkpoint syncs the log first: the new account is on the disk before its key is shown.
    db_.exec("PRAGMA wal_checkpoint(PASSIVE)");
    return key;
}

std::vector<Account> AccountStore::list(std::string_view today) {
    std::vector<Account> accounts;
    Statement statement(db_, "SELECT a.id, a.created, a.label, a.expires, a.last_grant, coalesce(g.count, 0) "
                             "FROM accounts a LEFT JOIN grants g ON g.account = a.id AND g.day = ? ORDER BY a.id");
    statement.bind(1, today);
    while (statement.step())
        accounts.push_back({statement.number(0), statement.text(1), statement.text(2), statement.text(3),
                            statement.text(4), statement.number(5)});
    return accounts;
}

bool AccountStore::remove(std::int64_t id) {
    Statement(db_, "DELETE FROM grants WHERE account = ?").bind(1, id).step();
    Statement(db_, "DELETE FROM accounts WHERE id = ?").bind(1, id).step();
    const bool removed = sqlite3_changes(db_.handle()) > 0;
    db_.exec("PRAGMA wal_checkpoint(PASSIVE)");
    return removed;
}

std::optional<std::int64_t> AccountStore::find(std::string_view key, std::string_view today) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    accountHash(key, digest);
    Statement statement(db_, "SELECT id FROM accounts WHERE hash = ? AND (expires = '' OR expires >= ?)");
    statement.bindBlob(1, digest, sizeof digest).bind(2, today);
    if (!statement.step()) return std::nullopt;
    return statement.number(0);
}

bool AccountStore::countGrant(std::int64_t account, std::string_view day, int limit) {
    Statement statement(db_,
                        "INSERT INTO grants (account, day, count) VALUES (?1, ?2, 1) "
                        "ON CONFLICT (account, day) DO UPDATE SET count = count + 1 "
                        "WHERE count < ?3");
    statement.bind(1, account).bind(2, day).bind(3, static_cast<std::int64_t>(limit)).step();
    const bool counted = sqlite3_changes(db_.handle()) > 0;
    // Its last day with a grant, for the operator's list: written once a day.
    if (counted)
        Statement(db_, "UPDATE accounts SET last_grant = ?1 WHERE id = ?2 AND last_grant <> ?1")
            .bind(1, day)
            .bind(2, account)
            .step();
    // Earlier days' counts are of no more use: all of them go with the first grant of a day.
    if (day != countsDay_) {
        Statement(db_, "DELETE FROM grants WHERE day < ?").bind(1, day).step();
        countsDay_ = std::string(day);
    }
    return counted;
}

PeerStore::PeerStore(const std::filesystem::path& file) : db_(file) {
    db_.exec("CREATE TABLE IF NOT EXISTS peers (key TEXT PRIMARY KEY, address TEXT NOT NULL UNIQUE, "
             "psk TEXT NOT NULL, until TEXT NOT NULL, grant_id TEXT NOT NULL DEFAULT '', "
             "account TEXT NOT NULL DEFAULT '')");
    if (!hasColumn(db_, "peers", "grant_id")) {
        db_.exec("ALTER TABLE peers ADD COLUMN grant_id TEXT NOT NULL DEFAULT ''");
        db_.exec("ALTER TABLE peers ADD COLUMN account TEXT NOT NULL DEFAULT ''");
    }
    emptyLog();
}

void PeerStore::emptyLog() { db_.exec("PRAGMA wal_checkpoint(TRUNCATE)"); }

void PeerStore::put(const StoredPeer& peer) {
    Statement(db_, "INSERT OR REPLACE INTO peers (key, address, psk, until, grant_id, account) "
                   "VALUES (?, ?, ?, ?, ?, ?)")
        .bind(1, peer.key)
        .bind(2, peer.address)
        .bind(3, peer.presharedKey)
        .bind(4, peer.until)
        .bind(5, peer.grant)
        .bind(6, peer.account)
        .step();
    emptyLog();
}

void PeerStore::remove(std::string_view key) {
    Statement(db_, "DELETE FROM peers WHERE key = ?").bind(1, key).step();
    emptyLog();
}

std::vector<StoredPeer> PeerStore::all() {
    std::vector<StoredPeer> peers;
    Statement statement(db_, "SELECT key, address, psk, until, grant_id, account FROM peers");
    while (statement.step())
        peers.push_back({statement.text(0), statement.text(1), statement.secret(2), statement.text(3),
                         statement.text(4), statement.text(5)});
    return peers;
}

}  // namespace qm::server
