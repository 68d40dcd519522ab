/*
 * Turns TOML text into checked settings for a service role, an exit role or both, throwing
 * ConfigError with one sentence at the first problem. Control runs from readConfig through
 * parseConfig to one builder per role, and these pull values through small typed readers that
 * apply defaults and ranges. Once both parts exist, parseConfig compares them and copies a few
 * facts from each into the other. Reading looks at no file the settings name and at no interface;
 * checkFiles and checkOutside do that as separate steps on a finished Config, and keepRole can
 * first narrow it to one role.
 */
#include "server/config.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <utility>

#include "keys/base64.h"
#include "keys/validators.h"
#include "server/toml.h"

namespace qm::server {
namespace {

// Being noreturn, it lets callers use a pointer or an optional right after the test that guards
// it, with no return of their own on the failing branch.
[[noreturn]] void fail(const std::string& sentence) { throw ConfigError(sentence); }

// Settings of a table that nobody reads are most often typing mistakes: refuse them.
void onlyKnown(const toml::table& table, const std::string& where,
               std::initializer_list<std::string_view> known) {
    // A setting read by one of the builders must also stand in the list passed here, or a
    // configuration that uses it is refused. The comparison is exact, so case matters.
    for (const auto& [key, value] : table) {
        bool found = false;
        for (auto name : known) found = found || key.str() == name;
        if (!found) fail("the setting " + where + "." + std::string(key.str()) + " is not known");
    }
}

// Without a fallback the setting is required. A fallback covers only a missing key: a value of
// another type fails even where a default exists. An empty text in the file is returned as it is,
// so to callers with an "" fallback it looks the same as a setting left out.
std::string text(const toml::table& table, const std::string& where, std::string_view key,
                 std::optional<std::string> fallback = std::nullopt) {
    const toml::node* node = table.get(key);
    if (!node) {
        if (fallback) return *fallback;
        fail("the setting " + where + "." + std::string(key) + " is missing");
    }
    auto value = node->value<std::string>();
    if (!node->is_string() || !value)
        fail("the setting " + where + "." + std::string(key) + " must be text");
    return *value;
}

// Both bounds are inclusive, and callers rely on them when they narrow the result to int or to a
// 16-bit port. Only a value from the file is compared with the bounds, so a fallback has to lie
// within them already. A float such as 20.0 is no integer node and is refused.
std::int64_t number(const toml::table& table, const std::string& where, std::string_view key,
                    std::int64_t fallback, std::int64_t low, std::int64_t high) {
    const toml::node* node = table.get(key);
    if (!node) return fallback;
    if (!node->is_integer())
        fail("the setting " + where + "." + std::string(key) + " must be a whole number");
    std::int64_t value = *node->value<std::int64_t>();
    if (value < low || value > high)
        fail("the setting " + where + "." + std::string(key) + " must lie between " +
             std::to_string(low) + " and " + std::to_string(high));
    return value;
}

// A missing key gives an empty list, the same as an empty array does. One element that is not text
// refuses the whole setting; nothing is skipped or converted.
std::vector<std::string> texts(const toml::table& table, const std::string& where,
                               std::string_view key) {
    std::vector<std::string> out;
    const toml::node* node = table.get(key);
    if (!node) return out;
    const toml::array* array = node->as_array();
    if (!array) fail("the setting " + where + "." + std::string(key) + " must be a list of texts");
    for (const auto& element : *array) {
        if (!element.is_string())
            fail("the setting " + where + "." + std::string(key) + " must be a list of texts");
        out.push_back(*element.value<std::string>());
    }
    return out;
}

// An IPv4 or IPv6 address, as the server's sockets read one later: an IPv6 address may name its
// interface after a '%'.
bool isAddress(const std::string& value) {
    // inet_pton reads a C string and stops at the first NUL, so without this test whatever follows
    // a NUL would be accepted unseen.
    if (value.find('\0') != std::string::npos) return false;
    unsigned char bytes[16];
    if (inet_pton(AF_INET, value.c_str(), bytes) == 1) return true;
    // Only the part before '%' is tested: fe80::1%eth0 is read as fe80::1, and the interface name
    // itself is not looked up. An IPv4 address with a '%' has failed above and fails here too.
    const std::string v6 = value.substr(0, value.find('%'));
    return v6.size() <= 256 && inet_pton(AF_INET6, v6.c_str(), bytes) == 1;
}

// Of an address isAddress accepts and without an interface: 127.0.0.0/8 or ::1.
bool isLoopback(const std::string& address) {
    unsigned char bytes[16];
    // inet_pton writes network byte order, so the first byte is the leading number of the address:
    // any 127.x.y.z passes. For IPv6 all sixteen bytes must match, so an IPv4-mapped form of a
    // loopback address does not count.
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return bytes[0] == 127;
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return inet_pton(AF_INET6, address.c_str(), bytes) == 1 && std::equal(bytes, bytes + 16, loopback);
}

// "address:port", with an IPv6 address in brackets; the sentence names the setting and gives
// the example.
void addressAndPort(const std::string& value, const std::string& setting, const std::string& example,
                    Listen& listen) {
    static const std::regex pattern(R"(^\[?([0-9A-Fa-f:.]+)\]?:(\d{1,5})$)");
    std::smatch match;
    // The tests run left to right and depend on it: the length is limited before the regex runs,
    // and the groups are read only after a match. At most five digits reach stoul, so it cannot
    // throw, and 0 and 65536 to 99999 are then refused. The pattern has no '%', so an accepted
    // address never names an interface, which isLoopback needs.
    if (value.size() > 64 || !std::regex_match(value, match, pattern) || !isAddress(match[1]) ||
        std::stoul(match[2]) == 0 || std::stoul(match[2]) > 65535)
        fail("the setting " + setting + " must be an address and a port, such as " + example);
    listen.address = match[1];
    listen.port = static_cast<std::uint16_t>(std::stoul(match[2]));
}

Listen listenOf(const toml::table& table, const std::string& where) {
    Listen listen;
    addressAndPort(text(table, where, "listen"), where + ".listen", "0.0.0.0:443", listen);
    listen.certificate = text(table, where, "certificate", "");
    listen.key = text(table, where, "key", "");
    // Comparing the two emptiness flags fails exactly when one file is named without the other. It
    // must come before the next test, because plain() looks at the certificate alone.
    if (listen.certificate.empty() != listen.key.empty())
        fail("the settings " + where + ".certificate and " + where +
             ".key go together: name both files or neither");
    if (listen.plain() && !isLoopback(listen.address))
        fail("without a certificate, " + where +
             ".listen must be a loopback address: plain HTTP is only for a proxy on this machine");
    return listen;
}

// A role's metrics port: plain HTTP on a loopback address, or none when not set. Counts are the
// operator's, so they are never offered to the network.
std::optional<Listen> metricsOf(const toml::table& table, const std::string& where) {
    // Presence is tested first because text() without a fallback would report the missing setting
    // as an error. The returned Listen has no certificate or key, so its plain() is true.
    if (!table.get("metrics")) return std::nullopt;
    Listen listen;
    addressAndPort(text(table, where, "metrics"), where + ".metrics", "127.0.0.1:9464", listen);
    if (!isLoopback(listen.address))
        fail("the setting " + where + ".metrics must be a loopback address such as 127.0.0.1:9464: "
             "the counts are for this machine only (a Prometheus elsewhere reaches them through a "
             "tunnel or a proxy of yours)");
    return listen;
}

// A range as CIDR text ("192.168.7.0/24", "fd00::/8"), in the canonical form nft is given: the
// network's own address, bits past the prefix cleared. Nothing else: no names, no lists.
std::optional<std::string> canonicalRange(const std::string& value) {
    const auto slash = value.find('/');
    if (value.size() > 64 || slash == std::string::npos || value.find('\0') != std::string::npos)
        return std::nullopt;
    const std::string address = value.substr(0, slash), prefix = value.substr(slash + 1);
    // Checking for digits first matters, as stoi would also take a sign or leading spaces. A
    // second slash lands in the prefix and fails here too. With one to three digits stoi can
    // neither throw nor overflow.
    if (prefix.empty() || prefix.size() > 3 || prefix.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    unsigned char bytes[16] = {};
    // A colon occurs only in IPv6 text, so it settles the family, and with it the width the prefix
    // is held against: /33 is refused for IPv4 and accepted for IPv6.
    const int family = address.find(':') == std::string::npos ? AF_INET : AF_INET6;
    if (inet_pton(family, address.c_str(), bytes) != 1) return std::nullopt;
    const int bits = std::stoi(prefix), width = family == AF_INET ? 32 : 128;
    if (bits > width) return std::nullopt;
    for (int bit = bits; bit < width; ++bit) bytes[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(family, bytes, text, sizeof text)) return std::nullopt;
    // The prefix is printed from the number, not from the input, so "/08" comes out as "/8".
    return std::string(text) + "/" + std::to_string(bits);
}

bool isHttpsUrl(const std::string& url) {
    static const std::regex pattern(R"(^https://[A-Za-z0-9.-]+(:\d{1,5})?(/[!-~]*)?$)");
    // regex_match must cover the whole text, and the length test keeps longer texts from the
    // regex. The port is only one to five digits here, with no check of its range.
    return url.size() <= 2048 && std::regex_match(url, pattern);
}

bool isInterfaceName(const std::string& name) {
    static const std::regex pattern(R"(^[A-Za-z0-9_.-]{1,15}$)");
    // Linux allows 15 characters in an interface name, plus the ending NUL. "." and ".." fit the
    // character class, so they need tests of their own.
    return std::regex_match(name, pattern) && name != "." && name != "..";
}

// The order of reading decides which problem the operator hears of first. checkConnection is
// called only when service.postgresql is set, and must then not be null.
ServiceSettings serviceOf(const toml::table& table, ConnectionCheck checkConnection) {
    const std::string where = "service";
    onlyKnown(table, where,
              {"listen", "certificate", "key", "proxies", "signing_key", "database", "postgresql",
               "postgresql_file", "accounts", "daily_grants", "anonymous_grants_burst",
               "anonymous_grants_per_hour", "exit_authority", "chat", "exit", "metrics"});
    ServiceSettings service;
    service.listen = listenOf(table, where);
    service.proxies = texts(table, where, "proxies");
    for (const auto& proxy : service.proxies)
        if (!isAddress(proxy)) fail("the proxy " + proxy + " in service.proxies is not an address");
    service.signingKey = text(table, where, "signing_key");
    service.database = text(table, where, "database", "");
    service.postgresql = text(table, where, "postgresql", "");
    service.postgresqlFile = text(table, where, "postgresql_file", "");
    // Each empty() counts as 1, so a sum of 2 means exactly one store is named. None gives 3, two
    // give 1 and all three give 0, and each of those is refused.
    if (service.database.empty() + service.postgresql.empty() + service.postgresqlFile.empty() != 2)
        fail("name one store of accounts: service.database (a SQLite file), service.postgresql (a "
             "connection string) or service.postgresql_file (a file that holds one)");
    // The false forbids a password in a string written straight into the configuration. The
    // contents of postgresql_file are not read here; only its path is kept.
    if (!service.postgresql.empty())
        if (auto problem = checkConnection(service.postgresql, false))
            fail("the setting service.postgresql cannot be used: " + *problem);
    const std::string accounts = text(table, where, "accounts", "required");
    if (accounts != "required" && accounts != "optional")
        fail("the setting service.accounts must be \"required\" or \"optional\"");
    service.accountsRequired = accounts == "required";
    service.dailyGrants = static_cast<int>(number(table, where, "daily_grants", 20, 1, 1000000));
    // The default is the value the struct already holds, so config.h is the one place to change
    // it. The same goes for the hourly number below.
    service.anonymousGrantsBurst =
        static_cast<int>(number(table, where, "anonymous_grants_burst", service.anonymousGrantsBurst, 1, 1000000));
    service.anonymousGrantsPerHour =
        static_cast<int>(number(table, where, "anonymous_grants_per_hour", service.anonymousGrantsPerHour, 1, 1000000));
    service.exitAuthority = text(table, where, "exit_authority", "");
    service.metrics = metricsOf(table, where);

    if (const toml::node* chat = table.get("chat")) {
        const toml::table* chatTable = chat->as_table();
        if (!chatTable) fail("the setting service.chat must be a table");
        onlyKnown(*chatTable, "service.chat", {"url", "model"});
        ChatSettings settings{text(*chatTable, "service.chat", "url"),
                              text(*chatTable, "service.chat", "model", "")};
        static const std::regex url(R"(^https?://[A-Za-z0-9.-]+(:\d{1,5})?(/[!-~]*)?$)");
        if (settings.url.size() > 2048 || !std::regex_match(settings.url, url))
            fail("the setting service.chat.url must be an http:// or https:// address");
        service.chat = settings;
    }

    const toml::node* exits = table.get("exit");
    const toml::array* list = exits ? exits->as_array() : nullptr;
    if (exits && (!list || !list->is_array_of_tables()))
        fail("the setting service.exit must be a list of tables ([[service.exit]])");
    if (list) {
        for (const auto& node : *list) {
            // The list was tested to hold only tables, so as_table() cannot be null here.
            const toml::table& entry = *node.as_table();
            ExitEntry exit;
            // The id is read before the check for unknown settings so that the later sentences can
            // say which block they mean. At this point "service.exit" is all there is to name.
            exit.id = text(entry, "service.exit", "id");
            const std::string at = "service.exit " + exit.id;
            if (!isExitId(exit.id))
                fail("the exit id \"" + exit.id +
                     "\" must be 1 to 16 lowercase letters, digits or hyphens");
            onlyKnown(entry, at, {"id", "name", "country", "endpoint", "peers", "health", "egress"});
            // The name falls back to the id, and the comparison below uses the result: a block
            // without a name disagrees with an earlier one of the same id that has another name.
            exit.name = text(entry, at, "name", exit.id);
            exit.country = text(entry, at, "country", "");
            // Blocks with the same id are one exit's tunnel servers: the client sees one exit,
            // so they cannot name it twice.
            for (const auto& earlier : service.exits)
                if (earlier.id == exit.id && (earlier.name != exit.name || earlier.country != exit.country))
                    fail("the tunnel servers of exit " + exit.id +
                         " must all give it the same name and country");
            exit.endpoint = text(entry, at, "endpoint");
            if (!isEndpoint(exit.endpoint))
                fail("the endpoint of exit " + exit.id + " must be a host name or IPv4 address and a port");
            exit.peers = text(entry, at, "peers");
            if (!isHttpsUrl(exit.peers))
                fail("the peers address of exit " + exit.id + " must be an https:// address");
            // The peers address must have passed its check first, since the default is cut from
            // it. The result is checked again because the operator may have given one instead, and
            // because the added path can push a long address over the limit.
            exit.health = text(entry, at, "health", healthUrlOf(exit.peers));
            if (!isHttpsUrl(exit.health))
                fail("the health address of exit " + exit.id + " must be an https:// address");
            exit.egress = texts(entry, at, "egress");
            for (const auto& address : exit.egress)
                if (!isAddress(address))
                    fail("the egress address " + address + " of exit " + exit.id + " is not an address");
            // Stored only once all its checks have passed, so the comparison by id sees just
            // complete earlier blocks. Blocks keep the order of the file.
            service.exits.push_back(std::move(exit));
        }
    }
    return service;
}

ExitSettings exitOf(const toml::table& table) {
    const std::string where = "exit";
    onlyKnown(table, where,
              {"id", "listen", "certificate", "key", "peers_path", "service_public_key",
               "wireguard_key", "wireguard_port", "interface", "outside", "state", "max_peers",
               "reachable", "places_per_account", "anonymous_exchanges_burst",
               "anonymous_exchanges_per_hour", "blocklist", "resolver", "metrics"});
    ExitSettings exit;
    exit.id = text(table, where, "id");
    if (!isExitId(exit.id))
        fail("the setting exit.id must be 1 to 16 lowercase letters, digits or hyphens");
    exit.listen = listenOf(table, where);
    exit.metrics = metricsOf(table, where);
    exit.peersPath = text(table, where, "peers_path", exit.peersPath);
    static const std::regex path(R"(^/[A-Za-z0-9/_.-]{0,200}$)");
    // The path "/health" is taken: it is where healthUrlOf expects the health answer on the same
    // host and port.
    if (!std::regex_match(exit.peersPath, path) || exit.peersPath == "/health")
        fail("the setting exit.peers_path must be a path such as /v1/peers");
    exit.servicePublicKey = text(table, where, "service_public_key");
    // The form of the text and the decoded length are both tested, but the decoded bytes are
    // dropped: the setting keeps the base64 text.
    auto decoded = base64Decode(exit.servicePublicKey);
    if (!isWireGuardKey(exit.servicePublicKey) || !decoded || decoded->size() != 32)
        fail("the setting exit.service_public_key must be the service's public key as "
             "\"quillmere-server keys\" printed it");
    exit.wireguardKey = text(table, where, "wireguard_key");
    exit.wireguardPort = static_cast<std::uint16_t>(number(table, where, "wireguard_port", 51820, 1, 65535));
    exit.interface = text(table, where, "interface", exit.interface);
    if (!isInterfaceName(exit.interface))
        fail("the setting exit.interface must be an interface name of at most 15 letters, digits, "
             "dots, hyphens or underscores");
    exit.outside = text(table, where, "outside");
    if (!isInterfaceName(exit.outside))
        fail("the setting exit.outside must be the name of the interface that leads outside");
    if (exit.outside == exit.interface)
        fail("the settings exit.outside and exit.interface must name two interfaces: the tunnel's "
             "traffic leaves by another one than it comes in by");
    exit.state = text(table, where, "state");
    exit.maxPeers = static_cast<int>(number(table, where, "max_peers", 1000, 1, 65000));
    // Ranges are stored in canonical form and in file order. One bad range refuses the
    // configuration, and its sentence quotes at most 64 characters of it. Two spellings of one
    // network become equal texts, and both are kept.
    for (const auto& range : texts(table, where, "reachable")) {
        const auto canonical = canonicalRange(range);
        if (!canonical)
            fail("the range \"" + range.substr(0, 64) +
                 "\" in exit.reachable must be an address and a prefix length, such as 10.8.0.0/24");
        exit.reachable.push_back(*canonical);
    }
    // Files that root reads (the unit loads the list at start as root): named in full.
    exit.blocklist = text(table, where, "blocklist", "");
    // An empty path means no blocklist is set, which is allowed. A relative one would depend on
    // the folder the process was started in.
    if (!exit.blocklist.empty() && !exit.blocklist.is_absolute())
        fail("the setting exit.blocklist must be a full path, such as /etc/quillmere/blocklist");
    exit.resolver = text(table, where, "resolver", exit.resolver.string());
    // has_filename() refuses a path that ends in a slash, such as /etc/unbound/, which names a
    // folder and not the configuration in it.
    if (!exit.resolver.is_absolute() || !exit.resolver.has_filename())
        fail("the setting exit.resolver must be the full path of unbound's configuration, such as "
             "/etc/unbound/unbound.conf");
    exit.placesPerAccount =
        static_cast<int>(number(table, where, "places_per_account", exit.placesPerAccount, 1, 65000));
    exit.anonymousExchangesBurst =
        static_cast<int>(number(table, where, "anonymous_exchanges_burst", exit.anonymousExchangesBurst, 1, 1000000));
    exit.anonymousExchangesPerHour = static_cast<int>(
        number(table, where, "anonymous_exchanges_per_hour", exit.anonymousExchangesPerHour, 1, 1000000));
    return exit;
}

bool isIPv4(const std::string& address) {
    unsigned char bytes[4];
    return inet_pton(AF_INET, address.c_str(), bytes) == 1;
}

// The port and path of an https:// URL that isHttpsUrl accepted.
std::pair<unsigned long, std::string> portAndPathOf(const std::string& url) {
    const auto slash = url.find('/', 8);
    const std::string authority = url.substr(8, slash == std::string::npos ? std::string::npos : slash - 8);
    const auto colon = authority.find(':');
    const unsigned long port = colon == std::string::npos ? 443 : std::stoul(authority.substr(colon + 1));
    return {port, slash == std::string::npos ? "/" : url.substr(slash)};
}

// Of the [[service.exit]] blocks, this machine's own tunnel server is one with the [exit] id; of
// several (one exit's servers on several machines), those whose peers address is this server's
// port and path. Its first IPv4 egress is what the internet sees; nothing when the candidates
// disagree or list none.
std::string egressOfThisMachine(const ServiceSettings& service, const ExitSettings& exit) {
    // These pointers reach into service.exits, which must not change while they are in use; the
    // const reference keeps this function from changing it.
    std::vector<const ExitEntry*> own;
    for (const auto& entry : service.exits)
        if (entry.id == exit.id) own.push_back(&entry);
    if (own.size() > 1) {
        std::vector<const ExitEntry*> here;
        for (const ExitEntry* entry : own) {
            const auto [port, path] = portAndPathOf(entry->peers);
            // The host is not compared: only the port and the path, exactly as written in the
            // configuration, tell the servers of one exit apart.
            if (port == exit.listen.port && path == exit.peersPath) here.push_back(entry);
        }
        // If no block matches, all blocks with the id stay candidates, and a result then needs
        // their first IPv4 addresses to agree.
        if (!here.empty()) own = here;
    }
    std::string found;
    for (const ExitEntry* entry : own) {
        const auto first = std::find_if(entry->egress.begin(), entry->egress.end(), isIPv4);
        // A block without an IPv4 egress is passed over and does not count as disagreeing. Two
        // blocks with different first IPv4 addresses give an empty result, even if one also lists
        // the other's address further on.
        if (first == entry->egress.end()) continue;
        if (!found.empty() && found != *first) return {};
        found = *first;
    }
    return found;
}

}  // namespace

void checkOutside(const Config& config) {
    // if_nametoindex returns 0 when no interface has the name. The answer depends on the machine
    // and the moment, which is why parseConfig leaves it out. Without an exit part there is
    // nothing to check.
    if (config.exit && ::if_nametoindex(config.exit->outside.c_str()) == 0)
        fail("the interface " + config.exit->outside + " that exit.outside names is not on this machine");
}

void checkFile(const std::filesystem::path& file, const std::string& what, bool secret) {
    struct stat info {};
    // stat follows links, so a link to a regular file passes, while a folder or a device is
    // reported as missing.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        fail("the " + what + " file " + file.string() + " is missing");
    // access asks for the real user of the process, not the effective one.
    if (::access(file.c_str(), R_OK) != 0)
        fail("the " + what + " file " + file.string() + " cannot be read by this user");
    // The mask 077 covers all rights of group and others, not just reading: 0640 leaves 040 and is
    // refused, while 0600 and 0400 leave 0 and pass.
    if (secret && (info.st_mode & 077) != 0)
        fail("the " + what + " file " + file.string() +
             " can be read by others: make it readable by its owner only (chmod 600)");
}

std::string healthUrlOf(const std::string& peersUrl) {
    const auto slash = peersUrl.find('/', 8);
    // Without a slash after the host, find gives npos and substr keeps the whole address, so
    // "/health" is simply appended. Any path or query of the peers address is dropped.
    return peersUrl.substr(0, slash) + "/health";
}

Config parseConfig(std::string_view text, const std::string& name, ConnectionCheck checkConnection) {
    toml::table root;
    try {
        root = toml::parse(text, name);
    } catch (const toml::parse_error& error) {
        std::ostringstream sentence;
        sentence << "the configuration " << name << " cannot be read at line "
                 << error.source().begin.line << ": " << error.description();
        // The parser's own exception is turned into a ConfigError, so callers meet one kind of
        // error for bad syntax and bad settings alike.
        fail(sentence.str());
    }
    onlyKnown(root, "configuration", {"service", "exit"});
    Config config;
    if (const toml::node* service = root.get("service")) {
        if (!service->is_table()) fail("the setting service must be a table ([service])");
        config.service = serviceOf(*service->as_table(), checkConnection);
    }
    if (const toml::node* exit = root.get("exit")) {
        if (!exit->is_table()) fail("the setting exit must be a table ([exit])");
        config.exit = exitOf(*exit->as_table());
    }
    if (!config.service && !config.exit)
        fail("the configuration " + name + " has neither a [service] nor an [exit] part");
    // The same port on two different addresses is allowed for the two roles; the addresses are
    // compared as text.
    if (config.service && config.exit && config.service->listen.port == config.exit->listen.port &&
        config.service->listen.address == config.exit->listen.address)
        fail("the service and the exit cannot listen on the same address and port");
    // Each role gets a copy of what it needs from the other. This has to happen while both parts
    // are present, since keepRole may drop one afterwards; the copies outlive it.
    if (config.service && config.exit) {
        config.exit->localService = config.service->listen;
        config.service->tunnelEgress = egressOfThisMachine(*config.service, *config.exit);
    }
    // A metrics port is a port of its own (the two roles' listens are compared above).
    std::vector<std::pair<std::string, const Listen*>> ports;
    // The pointers refer to members of the local config and are used only before it is returned.
    if (config.service) ports.push_back({"service.listen", &config.service->listen});
    if (config.service && config.service->metrics) ports.push_back({"service.metrics", &*config.service->metrics});
    if (config.exit) ports.push_back({"exit.listen", &config.exit->listen});
    if (config.exit && config.exit->metrics) ports.push_back({"exit.metrics", &*config.exit->metrics});
    for (std::size_t i = 0; i < ports.size(); ++i)
        for (std::size_t j = i + 1; j < ports.size(); ++j)
            if (ports[i].second->port == ports[j].second->port &&
                (ports[i].first.ends_with("metrics") || ports[j].first.ends_with("metrics")))
                fail("the settings " + ports[i].first + " and " + ports[j].first +
                     " name the same port: each needs one of its own");
    return config;
}

Config readConfig(const std::filesystem::path& file, ConnectionCheck checkConnection) {
    std::ifstream in(file, std::ios::binary);
    if (!in) fail("the configuration file " + file.string() + " cannot be read");
    // One byte past the cap tells a file that is too large without reading all of it.
    std::string content(kMaxConfigBytes + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // Only bad() signals an error here: a file shorter than the buffer sets the end and fail flags
    // in the normal course, so testing the stream itself would refuse every file within the limit.
    if (in.bad()) fail("the configuration file " + file.string() + " cannot be read");
    // Cuts the filler NULs off before parsing. A file of exactly 1048576 bytes passes the next
    // test; one more byte is refused.
    content.resize(static_cast<std::size_t>(in.gcount()));
    if (content.size() > kMaxConfigBytes)
        fail("the configuration file " + file.string() + " is too large: it may hold at most 1 MiB");
    return parseConfig(content, file.string(), checkConnection);
}

void keepRole(Config& config, std::string_view role, const std::string& name) {
    if (role == "service") {
        if (!config.service) fail("the configuration " + name + " has no [service] part");
        // Dropping the other part also takes its files out of checkFiles, so a process of one role
        // need not be able to read the other's secrets.
        config.exit.reset();
    } else if (role == "exit") {
        if (!config.exit) fail("the configuration " + name + " has no [exit] part");
        config.service.reset();
    } else {
        fail("there is no role \"" + std::string(role) + "\": say service or exit");
    }
}

void checkFiles(const Config& config) {
    auto tls = [](const Listen& listen, const std::string& role) {
        // Plain HTTP has no files to check. For TLS the certificate may be readable by others, but
        // its key may not.
        if (listen.plain()) return;
        checkFile(listen.certificate, role + " certificate", false);
        checkFile(listen.key, role + " certificate key", true);
    };
    if (config.service) {
        tls(config.service->listen, "service");
        checkFile(config.service->signingKey, "signing key", true);
        // Optional files are checked only when named. The signing key and the WireGuard key are
        // required settings, so they are checked whenever their role is present.
        if (!config.service->postgresqlFile.empty())
            checkFile(config.service->postgresqlFile, "PostgreSQL connection", true);
        if (!config.service->exitAuthority.empty())
            checkFile(config.service->exitAuthority, "exit authority", false);
    }
    if (config.exit) {
        tls(config.exit->listen, "exit");
        checkFile(config.exit->wireguardKey, "WireGuard key", true);
    }
}

}  // namespace qm::server
