// The server's configuration file (TOML): which roles run, where they listen and what they use.
// Everything is checked when it is read, before the program touches a port, a file or a link.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm::server {

// A configuration that cannot be used; the message is one sentence naming the setting.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Listen {
    std::string address;  // an IPv4 or IPv6 address
    std::uint16_t port = 0;
    // TLS from these files; both empty for plain HTTP behind a proxy (loopback only).
    std::filesystem::path certificate;
    std::filesystem::path key;
    bool plain() const { return certificate.empty(); }
};

struct ExitEntry {
    std::string id;
    std::string name;
    std::string country;
    std::string endpoint;            // host:port of its WireGuard
    std::string peers;               // https URL of its peers resource
    std::string health;              // https URL of its health answer
    std::vector<std::string> egress;  // addresses its clients' traffic leaves from
};

struct ChatSettings {
    std::string url;  // an OpenAI-compatible chat-completions URL, http:// or https://
    std::string model;
    // How long the model may take before the chat answers 503; not in the file (tests shorten it).
    std::chrono::milliseconds timeLimit = std::chrono::seconds(20);
};

struct ServiceSettings {
    Listen listen;
    std::vector<std::string> proxies;  // addresses whose X-Forwarded-For is believed
    std::filesystem::path signingKey;
    std::filesystem::path database;  // the SQLite file of the accounts
    // Or PostgreSQL, shared by several service instances: a connection string without a password,
    // or a file (0600) that holds one.
    std::string postgresql;
    std::filesystem::path postgresqlFile;
    bool accountsRequired = true;
    int dailyGrants = 20;
    // Grants without an account (accounts optional), per source address: a burst, then so many
    // an hour.
    int anonymousGrantsBurst = 10;
    int anonymousGrantsPerHour = 30;
    std::filesystem::path exitAuthority;  // the authority the exits' certificates come from
    std::optional<Listen> metrics;  // plain HTTP on loopback; none when not set
    std::optional<ChatSettings> chat;
    std::vector<ExitEntry> exits;
    // What the internet sees of the clients of this machine's own tunnel server, who ask the check
    // from their tunnel address: that server's egress (IPv4, as the tunnel carries). Known only
    // when the same configuration holds the [exit] part; empty otherwise.
    std::string tunnelEgress;
};

struct ExitSettings {
    std::string id;
    Listen listen;
    std::optional<Listen> metrics;  // plain HTTP on loopback; none when not set
    std::string peersPath = "/v1/peers";
    std::string servicePublicKey;  // base64 of the service's 32-byte Ed25519 key
    std::filesystem::path wireguardKey;
    std::uint16_t wireguardPort = 51820;
    std::string interface = "quillmere";
    std::string outside;  // the interface the tunnel's traffic leaves by
    std::filesystem::path state;  // folder of the peer store
    int maxPeers = 1000;
    // Ranges the operator lets clients reach although they are not the internet (private,
    // documentation, ...), in canonical CIDR form; empty unless listed.
    std::vector<std::string> reachable;
    // The service, when the same configuration runs it on this machine: clients reach it through
    // the tunnel as they do from outside.
    std::optional<Listen> localService;
    // Live places one account may hold on this tunnel server.
    int placesPerAccount = 5;
    // Exchanges of grants without an account, per source address: a burst, then so many an hour.
    int anonymousExchangesBurst = 10;
    int anonymousExchangesPerHour = 30;
    // The operator's blocklist, which the strict resolver refuses: loaded at start (by the unit's
    // first step, as root) and by "quillmere-server blocklist"; none, and the resolver keeps what
    // it holds.
    std::filesystem::path blocklist;
    // Unbound's configuration: the strict zones are written beside it, and its control reloads it.
    std::filesystem::path resolver = "/etc/unbound/unbound.conf";
};

struct Config {
    std::optional<ServiceSettings> service;
    std::optional<ExitSettings> exit;
};

// The longest configuration file read; a longer one is refused before the TOML reader sees it.
inline constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

// Why a PostgreSQL connection string cannot be used, or nothing; the server passes libpq's own
// reader (connectionProblem in postgres_store.h), which this reader does not link.
using ConnectionCheck = std::optional<std::string> (*)(std::string_view connection, bool passwordAllowed);

// Reads and checks a configuration text; the name is used in error sentences only.
Config parseConfig(std::string_view text, const std::string& name, ConnectionCheck checkConnection);

// Reads the file (at most kMaxConfigBytes), then parseConfig. Does not look at the files the
// configuration names.
Config readConfig(const std::filesystem::path& file, ConnectionCheck checkConnection);

// Keeps only the part of one role, "service" or "exit" (a machine that is both runs one process
// per role under systemd); throws a sentence when the configuration has no such part.
void keepRole(Config& config, std::string_view role, const std::string& name);

// Checks that the files a role needs are there, readable, and (for secrets) not open to others.
void checkFiles(const Config& config);

// Checks one file as checkFiles does; "what" names it in the sentence ("the <what> file ...").
void checkFile(const std::filesystem::path& file, const std::string& what, bool secret);

// Checks that the interface exit.outside names is on this machine: a tunnel whose traffic has no
// way out would look up and carry nothing.
void checkOutside(const Config& config);

// The health URL of a peers URL: the same scheme, host and port, path "/health".
std::string healthUrlOf(const std::string& peersUrl);

}  // namespace qm::server
