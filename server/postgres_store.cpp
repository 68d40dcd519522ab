#include "server/postgres_store.h"

#include <libpq-fe.h>

#include <fstream>
#include <vector>

#include "keys/random.h"
#include "server/tokens.h"

namespace qm::server {

namespace {

constexpr std::size_t kMaxConnectionBytes = 4096;
constexpr auto kQuiet = std::chrono::seconds(1);
// Every service instance takes this lock before it looks at the schema, so that two starting at
// once on an empty database do not both make the tables.
constexpr const char* kSchemaLock = "7166104928311553";

// The tables, version by version: a database at version N gets the steps after N, in order.
const std::vector<std::vector<const char*>> kMigrations = {
    {"CREATE TABLE accounts (id bigserial PRIMARY KEY, hash bytea NOT NULL UNIQUE, "
     "created timestamptz NOT NULL DEFAULT now())",
     "CREATE TABLE grants (account bigint NOT NULL REFERENCES accounts (id) ON DELETE CASCADE, "
     "day date NOT NULL, count integer NOT NULL, PRIMARY KEY (account, day))"},
    // The operator's label and last day of an account, and its last day with a grant.
    {"ALTER TABLE accounts ADD COLUMN label text NOT NULL DEFAULT ''",
     "ALTER TABLE accounts ADD COLUMN expires date", "ALTER TABLE accounts ADD COLUMN last_grant date"},
};

std::string firstLine(const char* message) {
    std::string text = message ? message : "";
    text = text.substr(0, text.find('\n'));
    return text.size() > 300 ? text.substr(0, 300) : text;
}

}  // namespace

struct PostgresAccounts::Result {
    std::unique_ptr<PGresult, decltype(&PQclear)> result{nullptr, &PQclear};
    int rows() const { return PQntuples(result.get()); }
    std::string text(int row, int column) const { return PQgetvalue(result.get(), row, column); }
    std::int64_t number(int row, int column) const { return std::stoll(text(row, column)); }
};

std::optional<std::string> connectionProblem(std::string_view connection, bool passwordAllowed) {
    if (connection.empty()) return "the connection string is empty";
    if (connection.size() > kMaxConnectionBytes) return "the connection string is longer than 4096 bytes";
    if (connection.find('\0') != std::string_view::npos) return "the connection string holds a zero byte";
    const std::string text(connection);
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &message);
    if (!options) {
        // libpq's message quotes the string; said only of a string that holds no secret.
        std::string sentence = "the connection string cannot be read";
        if (!passwordAllowed && message) sentence += ": " + firstLine(message);
        PQfreemem(message);
        return sentence;
    }
    bool password = false;
    for (PQconninfoOption* option = options; option->keyword; ++option)
        password = password || (std::string_view(option->keyword) == "password" && option->val && *option->val);
    PQconninfoFree(options);
    if (password && !passwordAllowed)
        return "the connection string holds a password: keep it in a file of its own (chmod 600) and "
               "name that file in service.postgresql_file";
    return std::nullopt;
}

PostgresAccounts::PostgresAccounts(SecretText connection) : connection_(std::move(connection)) {}

PostgresAccounts::~PostgresAccounts() { drop(); }

void PostgresAccounts::drop() {
    if (db_) PQfinish(db_);
    db_ = nullptr;
}

void PostgresAccounts::connect() {
    if (db_ && PQstatus(db_) == CONNECTION_OK) return;
    drop();
    if (std::chrono::steady_clock::now() - failedAt_ < kQuiet) throw StoreUnavailable(failure_);
    // The bounds come after the operator's string, so that it cannot lift them: a connect gives
    // up after 3 s, a lost server is noticed within 5 s, a statement ends after 5 s.
    const char* keywords[] = {"application_name", "dbname", "connect_timeout", "tcp_user_timeout",
                              "options", nullptr};
    const char* values[] = {"quillmere-service", connection_.data(), "3", "5000",
                            "-c statement_timeout=5000 -c lock_timeout=5000", nullptr};
    db_ = PQconnectdbParams(keywords, values, 1);
    if (!db_ || PQstatus(db_) != CONNECTION_OK) {
        failure_ = "the accounts database cannot be reached: " + firstLine(db_ ? PQerrorMessage(db_) : "no memory");
        drop();
        failedAt_ = std::chrono::steady_clock::now();
        throw StoreUnavailable(failure_);
    }
    // "Already exists, skipping" and the like are for a person at psql, not for our log.
    PQsetNoticeProcessor(db_, [](void*, const char*) {}, nullptr);
    try {
        migrate();
    } catch (...) {
        drop();
        throw;
    }
}

PostgresAccounts::Result PostgresAccounts::execute(const char* sql, std::initializer_list<Param> params) {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const Param& param : params) {
        values.push_back(param.value.data());
        lengths.push_back(static_cast<int>(param.value.size()));
        formats.push_back(param.binary ? 1 : 0);
    }
    Result result;
    result.result.reset(PQexecParams(db_, sql, static_cast<int>(values.size()), nullptr, values.data(),
                                     lengths.data(), formats.data(), 0));
    const auto status = result.result ? PQresultStatus(result.result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
    const std::string message = firstLine(PQerrorMessage(db_));
    if (PQstatus(db_) != CONNECTION_OK) throw StoreUnavailable("the accounts database cannot be reached: " + message);
    // Too slow (a statement or lock timeout, a server shutting down) is unreachable too.
    const char* state = result.result ? PQresultErrorField(result.result.get(), PG_DIAG_SQLSTATE) : nullptr;
    const std::string code = state ? state : "";
    if (code == "57014" || code == "55P03" || code.starts_with("57P") || code.starts_with("08"))
        throw StoreUnavailable("the accounts database did not answer in time: " + message);
    throw StoreError("the accounts database refused a statement: " + message);
}

PostgresAccounts::Result PostgresAccounts::run(const char* sql, std::initializer_list<Param> params) {
    // A connection the server closed while idle shows only when used: one more try on a new one.
    for (int attempt = 0;; ++attempt) {
        connect();
        try {
            return execute(sql, params);
        } catch (const StoreUnavailable& failure) {
            if (db_ && PQstatus(db_) == CONNECTION_OK) throw;
            drop();
            if (attempt > 0) {
                failure_ = failure.what();
                failedAt_ = std::chrono::steady_clock::now();
                throw;
            }
        }
    }
}

void PostgresAccounts::migrate() {
    // The lock is the transaction's: it goes with the commit, or with the connection on failure.
    auto step = [this](const char* sql, std::initializer_list<Param> params = {}) { return execute(sql, params); };
    step("BEGIN");
    step("SELECT pg_advisory_xact_lock($1::bigint)", {{kSchemaLock}});
    step("CREATE TABLE IF NOT EXISTS quillmere_schema (version integer NOT NULL)");
    const Result found = step("SELECT coalesce(max(version), 0) FROM quillmere_schema");
    const auto version = static_cast<std::size_t>(found.number(0, 0));
    if (version > kMigrations.size()) {
        step("ROLLBACK");
        throw StoreError("the accounts database has tables of version " + std::to_string(version) +
                         ", newer than this program knows (" + std::to_string(kMigrations.size()) +
                         "): run the newer program");
    }
    for (std::size_t next = version; next < kMigrations.size(); ++next)
        for (const char* sql : kMigrations[next]) step(sql);
    if (version < kMigrations.size()) {
        const std::string latest = std::to_string(kMigrations.size());
        step("DELETE FROM quillmere_schema");
        step("INSERT INTO quillmere_schema (version) VALUES ($1::integer)", {{latest}});
    }
    step("COMMIT");
}

std::string PostgresAccounts::add(std::int64_t* id, const AccountDetails& details) {
    const std::string key = randomHex(32);
    unsigned char digest[32];
    accountHash(key, digest);
    const Result made = run("INSERT INTO accounts (hash, label, expires) VALUES ($1, $2, nullif($3, '')::date) "
                            "RETURNING id",
                            {{{reinterpret_cast<const char*>(digest), sizeof digest}, true},
                             {details.label},
                             {details.expires}});
    if (id) *id = made.number(0, 0);
    return key;
}

std::vector<Account> PostgresAccounts::list(std::string_view today) {
    std::vector<Account> accounts;
    const Result rows = run("SELECT a.id, to_char(a.created AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'), a.label, "
                            "coalesce(to_char(a.expires, 'YYYY-MM-DD'), ''), "
                            "coalesce(to_char(a.last_grant, 'YYYY-MM-DD'), ''), coalesce(g.count, 0) "
                            "FROM accounts a LEFT JOIN grants g ON g.account = a.id AND g.day = $1::date "
                            "ORDER BY a.id",
                            {{today}});
    for (int row = 0; row < rows.rows(); ++row)
        accounts.push_back({rows.number(row, 0), rows.text(row, 1), rows.text(row, 2), rows.text(row, 3),
                            rows.text(row, 4), rows.number(row, 5)});
    return accounts;
}

bool PostgresAccounts::remove(std::int64_t id) {
    const std::string number = std::to_string(id);
    // Its grants go with it (ON DELETE CASCADE).
    return run("DELETE FROM accounts WHERE id = $1::bigint RETURNING id", {{number}}).rows() > 0;
}

std::optional<std::int64_t> PostgresAccounts::find(std::string_view key, std::string_view today) {
    unsigned char digest[32];
    accountHash(key, digest);
    const Result found = run("SELECT id FROM accounts WHERE hash = $1 AND (expires IS NULL OR expires >= $2::date)",
                             {{{reinterpret_cast<const char*>(digest), sizeof digest}, true}, {today}});
    if (found.rows() == 0) return std::nullopt;
    return found.number(0, 0);
}

bool PostgresAccounts::countGrant(std::int64_t account, std::string_view day, int limit) {
    const std::string id = std::to_string(account), most = std::to_string(limit);
    // One statement: the row's lock makes instances that count at once take their turns, and
    // none counts past the limit.
    const Result counted = run("INSERT INTO grants AS g (account, day, count) VALUES ($1::bigint, $2::date, 1) "
                               "ON CONFLICT (account, day) DO UPDATE SET count = g.count + 1 "
                               "WHERE g.count < $3::integer RETURNING g.count",
                               {{id}, {day}, {most}});
    // Earlier days' counts are of no more use; the account's last day with a grant, for the
    // operator's list, goes in the same round trip (and is written once a day).
    run("WITH last AS (UPDATE accounts SET last_grant = $2::date WHERE id = $1::bigint "
        "AND last_grant IS DISTINCT FROM $2::date AND $3::boolean) "
        "DELETE FROM grants WHERE account = $1::bigint AND day < $2::date",
        {{id}, {day}, {counted.rows() > 0 ? "true" : "false"}});
    return counted.rows() > 0;
}

std::unique_ptr<Accounts> openAccounts(const ServiceSettings& settings) {
    if (!settings.postgresql.empty()) return std::make_unique<PostgresAccounts>(SecretText(settings.postgresql));
    if (settings.postgresqlFile.empty()) return std::make_unique<AccountStore>(settings.database);
    const std::string name = settings.postgresqlFile.string();
    // It may hold a password: its owner's alone, as every secret file of ours.
    checkFile(settings.postgresqlFile, "PostgreSQL connection", true);
    std::ifstream in(settings.postgresqlFile, std::ios::binary);
    if (!in) throw StoreError("the PostgreSQL connection file " + name + " cannot be read");
    SecretText connection;
    for (char c; connection.size() <= kMaxConnectionBytes && in.get(c);) connection += c;
    // One string, maybe ended by a newline.
    SecretText trimmed(connection.view().substr(0, connection.view().find_last_not_of(" \t\r\n") + 1));
    connection.clear();
    if (trimmed.view().find('\n') != std::string_view::npos)
        throw StoreError("the PostgreSQL connection file " + name + " must hold one connection string on one line");
    if (auto problem = connectionProblem(trimmed, true))
        throw StoreError("the PostgreSQL connection file " + name + ": " + *problem);
    return std::make_unique<PostgresAccounts>(std::move(trimmed));
}

}  // namespace qm::server
