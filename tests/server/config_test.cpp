#include "server/config.h"
#include "server/postgres_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/scratch_folder.h"

namespace qm::server {
namespace {

const std::string kKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

std::string serviceText(const std::string& extra = "") {
    return "[service]\nlisten = \"127.0.0.1:8443\"\nsigning_key = \"/s/signing.key\"\n"
           "database = \"/s/service.db\"\n" + extra +
           "[[service.exit]]\nid = \"home\"\nname = \"Home\"\nendpoint = \"vpn.example.org:51820\"\n"
           "peers = \"https://vpn.example.org:8444/v1/peers\"\negress = [\"203.0.113.5\"]\n";
}

std::string postgresText(const std::string& connection) {
    return "[service]\nlisten = \"127.0.0.1:80\"\nsigning_key = \"/a\"\npostgresql = \"" + connection + "\"\n";
}

std::string exitText(const std::string& extra = "") {
    return "[exit]\nid = \"home\"\nlisten = \"0.0.0.0:8444\"\ncertificate = \"/c.pem\"\nkey = \"/k.pem\"\n"
           "service_public_key = \"" + kKey + "\"\nwireguard_key = \"/s/wireguard.key\"\n"
           "outside = \"eth0\"\nstate = \"/s/exit\"\n" + extra;
}

TEST(Config, ReadsBothRolesWithTheirDefaults) {
    const Config config = parseConfig(serviceText() + exitText(), "test.toml", connectionProblem);
    ASSERT_TRUE(config.service && config.exit);
    EXPECT_TRUE(config.service->listen.plain());
    EXPECT_TRUE(config.service->accountsRequired);
    EXPECT_EQ(config.service->dailyGrants, 20);
    ASSERT_EQ(config.service->exits.size(), 1u);
    EXPECT_EQ(config.service->exits[0].health, "https://vpn.example.org:8444/health");
    EXPECT_EQ(config.exit->peersPath, "/v1/peers");
    EXPECT_EQ(config.exit->interface, "quillmere");
    EXPECT_EQ(config.exit->wireguardPort, 51820);
    EXPECT_EQ(config.exit->maxPeers, 1000);
    EXPECT_TRUE(config.exit->reachable.empty());
    // The service of the same file is the exit's neighbour on this machine, also after the split
    // into one process per role.
    Config exitOnly = config;
    keepRole(exitOnly, "exit", "test.toml");
    ASSERT_TRUE(exitOnly.exit->localService);
    EXPECT_EQ(exitOnly.exit->localService->port, 8443);
    EXPECT_FALSE(parseConfig(exitText(), "test.toml", connectionProblem).exit->localService);

    // Listed ranges go to the firewall in canonical form: the network's own address.
    const Config listed = parseConfig(
        exitText("reachable = [\"192.168.7.9/24\", \"10.8.0.0/16\", \"FD00:0:0::1/8\", \"203.0.113.5/32\", \"::/0\"]\n"),
        "test.toml", connectionProblem);
    EXPECT_EQ(listed.exit->reachable,
              (std::vector<std::string>{"192.168.7.0/24", "10.8.0.0/16", "fd00::/8", "203.0.113.5/32", "::/0"}));
    EXPECT_EQ(config.exit->placesPerAccount, 5);
    // No metrics port unless one is named; each role's own, on loopback.
    EXPECT_FALSE(config.service->metrics || config.exit->metrics);
    const Config counted = parseConfig(serviceText("metrics = \"127.0.0.1:9464\"\n") + exitText("metrics = \"[::1]:9465\"\n"),
                                       "test.toml", connectionProblem);
    ASSERT_TRUE(counted.service->metrics && counted.exit->metrics);
    EXPECT_EQ(counted.service->metrics->address, "127.0.0.1");
    EXPECT_EQ(counted.service->metrics->port, 9464);
    EXPECT_TRUE(counted.service->metrics->plain());
    EXPECT_EQ(counted.exit->metrics->address, "::1");
    EXPECT_EQ(counted.exit->metrics->port, 9465);

    // The limits of shares, as the file sets them.
    const Config limited = parseConfig(serviceText("anonymous_grants_burst = 4\nanonymous_grants_per_hour = 7\n") +
                                           exitText("places_per_account = 2\nanonymous_exchanges_burst = 3\n"
                                                    "anonymous_exchanges_per_hour = 9\n"),
                                       "test.toml", connectionProblem);
    EXPECT_EQ(limited.service->anonymousGrantsBurst, 4);
    EXPECT_EQ(limited.service->anonymousGrantsPerHour, 7);
    EXPECT_EQ(limited.exit->placesPerAccount, 2);
    EXPECT_EQ(limited.exit->anonymousExchangesBurst, 3);
    EXPECT_EQ(limited.exit->anonymousExchangesPerHour, 9);

    // Blocks with the same id are one exit's tunnel servers, each with its own addresses.
    const Config pooled = parseConfig(serviceText() + "[[service.exit]]\nid = \"home\"\nname = \"Home\"\n"
                                                      "endpoint = \"b.example.org:51820\"\n"
                                                      "peers = \"https://b.example.org/v1/peers\"\n"
                                                      "egress = [\"203.0.113.6\"]\n", "test.toml", connectionProblem);
    ASSERT_EQ(pooled.service->exits.size(), 2u);
    EXPECT_EQ(pooled.service->exits[1].id, "home");
    EXPECT_EQ(pooled.service->exits[1].endpoint, "b.example.org:51820");
    EXPECT_EQ(pooled.service->exits[1].health, "https://b.example.org/health");
    EXPECT_EQ(pooled.service->exits[1].egress, std::vector<std::string>{"203.0.113.6"});

    // PostgreSQL instead of the SQLite file: a string without a password, or a file.
    const Config shared = parseConfig(postgresText("host=/run/postgresql dbname=quillmere"), "test.toml", connectionProblem);
    EXPECT_EQ(shared.service->postgresql, "host=/run/postgresql dbname=quillmere");
    EXPECT_TRUE(shared.service->database.empty());
    const Config filed = parseConfig(
        "[service]\nlisten = \"127.0.0.1:80\"\nsigning_key = \"/a\"\npostgresql_file = \"/etc/q/pg\"\n", "t.toml", connectionProblem);
    EXPECT_EQ(filed.service->postgresqlFile, "/etc/q/pg");
}

TEST(Config, RefusesWhatCannotBeUsedWithASentenceNamingIt) {
    struct Case {
        std::string text;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"", "has neither a [service] nor an [exit] part"},
        {"[service\n", "cannot be read at line 1"},
        // Characters beyond ASCII where toml++ asks whether they are spaces (outside quotes, a
        // quote after a bare word, after a backslash in """): a syntax error like any other, or
        // text where it is text.
        {"# a\nx = 1 \u00fc\n", "cannot be read at line 2"},
        {"[caf\u00e9]\n", "cannot be read at line 1"},
        {"x = 7.0_.'\ufefb'\n", "cannot be read at line 1"},
        {"x = 8e0\"b=={'\ufcff'\n", "cannot be read at line 1"},
        {"x = 2B'''\ufebe'''\n", "cannot be read at line 1"},
        {"b=1{'\ufedf'.", "cannot be read at line 1"},
        {"x = \"\"\"a\\\n\n  \u00fc\"\"\"\n", "the setting configuration.x is not known"},  // read as a string
        {"x = \"\"\"a\\\u30a2\"\"\"\n", "cannot be read at line 1"},
        {serviceText("listn = \"x\"\n"), "the setting service.listn is not known"},
        {serviceText("accounts = \"maybe\"\n"), "service.accounts must be \"required\" or \"optional\""},
        {serviceText("daily_grants = 0\n"), "service.daily_grants must lie between 1 and"},
        {serviceText("daily_grants = \"20\"\n"), "service.daily_grants must be a whole number"},
        {serviceText("proxies = [\"not an address\"]\n"), "is not an address"},
        {"[service]\nlisten = \"0.0.0.0:80\"\nsigning_key = \"/a\"\ndatabase = \"/b\"\n",
         "must be a loopback address"},
        {"[service]\nlisten = \"127.0.0.1:99999\"\nsigning_key = \"/a\"\ndatabase = \"/b\"\n",
         "service.listen must be an address and a port"},
        {"[service]\nlisten = \"127.0.0.1:80\"\ncertificate = \"/c\"\nsigning_key = \"/a\"\ndatabase = \"/b\"\n",
         "go together"},
        {"[service]\nlisten = \"127.0.0.1:80\"\ndatabase = \"/b\"\n", "service.signing_key is missing"},
        {"[service]\nlisten = \"127.0.0.1:80\"\nsigning_key = \"/a\"\ndatabase = \"/b\"\n"
         "[[service.exit]]\nid = \"Home\"\nendpoint = \"a:1\"\npeers = \"https://a/p\"\n",
         "the exit id \"Home\" must be"},
        {"[service]\nlisten = \"127.0.0.1:80\"\nsigning_key = \"/a\"\ndatabase = \"/b\"\n"
         "[[service.exit]]\nid = \"a\"\nendpoint = \"[::1]:1\"\npeers = \"https://a/p\"\n",
         "the endpoint of exit a"},
        {"[service]\nlisten = \"127.0.0.1:80\"\nsigning_key = \"/a\"\ndatabase = \"/b\"\n"
         "[[service.exit]]\nid = \"a\"\nendpoint = \"a:1\"\npeers = \"http://a/p\"\n",
         "the peers address of exit a must be an https:// address"},
        // A second tunnel server of exit home that names it otherwise (a name left out is the id).
        {serviceText() + "[[service.exit]]\nid = \"home\"\nendpoint = \"a:1\"\npeers = \"https://a/p\"\n",
         "the tunnel servers of exit home must all give it the same name and country"},
        {serviceText() + "[[service.exit]]\nid = \"home\"\nname = \"Home\"\ncountry = \"fr\"\n"
                         "endpoint = \"a:1\"\npeers = \"https://a/p\"\n",
         "the tunnel servers of exit home must all give it the same name and country"},
        // The counts are for this machine only, and each on a port of its own.
        {serviceText("metrics = \"0.0.0.0:9464\"\n"), "the setting service.metrics must be a loopback address"},
        {exitText("metrics = \"192.0.2.1:9465\"\n"), "the setting exit.metrics must be a loopback address"},
        {exitText("metrics = \"[::]:9465\"\n"), "the setting exit.metrics must be a loopback address"},
        {serviceText("metrics = \"9464\"\n"), "service.metrics must be an address and a port, such as 127.0.0.1:9464"},
        {serviceText("metrics = 9464\n"), "the setting service.metrics must be text"},
        {serviceText("metrics = \"127.0.0.1:8443\"\n"), "the settings service.listen and service.metrics name the same port"},
        {serviceText("metrics = \"127.0.0.1:9464\"\n") + exitText("metrics = \"127.0.0.2:9464\"\n"),
         "the settings service.metrics and exit.metrics name the same port"},
        {serviceText() + exitText("metrics = \"127.0.0.1:8444\"\n"),
         "the settings exit.listen and exit.metrics name the same port"},
        {exitText("interface = \"wg0; rm -rf /\"\n"), "exit.interface must be an interface name"},
        {[] {
             std::string text = exitText();
             text.replace(text.find("outside = \"eth0\""), 16, "outside = \"eth0\\\" accept\"");
             return text;
         }(),
         "exit.outside must be the name"},
        // One store of accounts, and a connection string kept in the configuration holds no password.
        {serviceText("postgresql = \"dbname=quillmere\"\n"), "name one store of accounts"},
        {"[service]\nlisten = \"127.0.0.1:80\"\nsigning_key = \"/a\"\n", "name one store of accounts"},
        {postgresText("host=/run/postgresql dbname=q password=hunter2"), "holds a password"},
        {postgresText("postgresql://quillmere:hunter2@db.example.org/q"), "holds a password"},
        {postgresText("dbname"), "service.postgresql cannot be used: the connection string cannot be read"},
        {postgresText("colour=blue"), "invalid connection option"},
        {postgresText(""), "name one store of accounts"},
        {postgresText(std::string(5000, 'a')), "longer than 4096 bytes"},
        {exitText("max_peers = 0\n"), "exit.max_peers must lie between 1 and 65000"},
        {exitText("interface = \"eth0\"\n"), "exit.outside and exit.interface must name two interfaces"},
        // Only CIDR text reaches the firewall's sets: no names, no lists, no nft words.
        {exitText("reachable = \"10.0.0.0/8\"\n"), "exit.reachable must be a list of texts"},
        {exitText("reachable = [\"10.0.0.0\"]\n"), "the range \"10.0.0.0\" in exit.reachable"},
        {exitText("reachable = [\"10.0.0.0/33\"]\n"), "the range \"10.0.0.0/33\" in exit.reachable"},
        {exitText("reachable = [\"fd00::/129\"]\n"), "in exit.reachable must be an address and a prefix"},
        {exitText("reachable = [\"10.0.0.0/-1\"]\n"), "in exit.reachable must be an address and a prefix"},
        {exitText("reachable = [\"10.0.0.0/8, 0.0.0.0/0\"]\n"), "in exit.reachable must be"},
        {exitText("reachable = [\"10.0.0.0/8 } accept\"]\n"), "in exit.reachable must be"},
        {exitText("reachable = [\"intranet.example/24\"]\n"), "in exit.reachable must be"},
        {exitText("reachable = [\"10.0.0.0/\"]\n"), "in exit.reachable must be"},
        {exitText("reachable = [\"" + std::string(500, '1') + "/8\"]\n"), "in exit.reachable must be"},
        {exitText("places_per_account = 0\n"), "exit.places_per_account must lie between 1 and 65000"},
        // Root reads these two: named in full, never relative to wherever the command ran.
        {exitText("blocklist = \"blocklist\"\n"), "exit.blocklist must be a full path"},
        {exitText("resolver = \"unbound.conf\"\n"), "exit.resolver must be the full path of unbound's configuration"},
        {exitText("resolver = \"/etc/unbound/\"\n"), "exit.resolver must be the full path"},
        {serviceText("anonymous_grants_per_hour = 0\n"), "service.anonymous_grants_per_hour must lie between 1"},
        {exitText("peers_path = \"/health\"\n"), "exit.peers_path must be a path"},
        {"[exit]\nid = \"home\"\nlisten = \"0.0.0.0:8444\"\ncertificate = \"/c\"\nkey = \"/k\"\n"
         "service_public_key = \"abc\"\nwireguard_key = \"/w\"\noutside = \"eth0\"\nstate = \"/s\"\n",
         "exit.service_public_key must be the service's public key"},
        {"[service]\nlisten = \"127.0.0.1:8444\"\nsigning_key = \"/a\"\ndatabase = \"/b\"\n"
         "[exit]\nid = \"home\"\nlisten = \"127.0.0.1:8444\"\nservice_public_key = \"" + kKey +
         "\"\nwireguard_key = \"/w\"\noutside = \"eth0\"\nstate = \"/s\"\n",
         "cannot listen on the same address and port"},
    };
    for (const auto& entry : cases) {
        try {
            parseConfig(entry.text, "test.toml", connectionProblem);
            ADD_FAILURE() << "accepted: " << entry.text;
        } catch (const ConfigError& error) {
            EXPECT_NE(std::string(error.what()).find(entry.sentence), std::string::npos)
                << "said: " << error.what() << "\nwanted: " << entry.sentence;
        }
    }
}

// Each systemd unit runs one role of a configuration that may hold both.
TEST(Config, ARoleKeepsItsOwnPartAndNeedsIt) {
    Config both = parseConfig(serviceText() + exitText(), "test.toml", connectionProblem);
    keepRole(both, "exit", "test.toml");
    EXPECT_TRUE(both.exit && !both.service);
    Config service = parseConfig(serviceText() + exitText(), "test.toml", connectionProblem);
    keepRole(service, "service", "test.toml");
    EXPECT_TRUE(service.service && !service.exit);

    struct Case {
        std::string text, role, sentence;
    };
    for (const Case& c : std::vector<Case>{{serviceText(), "exit", "test.toml has no [exit] part"},
                                          {exitText(), "service", "test.toml has no [service] part"},
                                          {serviceText(), "both", "there is no role \"both\""}}) {
        Config config = parseConfig(c.text, "test.toml", connectionProblem);
        try {
            keepRole(config, c.role, "test.toml");
            ADD_FAILURE() << "role " << c.role << " was taken";
        } catch (const ConfigError& error) {
            EXPECT_NE(std::string(error.what()).find(c.sentence), std::string::npos) << error.what();
        }
    }
}

// Characters beyond ASCII are read where TOML allows them: in quotes of every kind and comments.
TEST(Config, ReadsCharactersBeyondAsciiInQuotesAndComments) {
    const std::string text = "\xEF\xBB\xBF# Z\u00fcrich \u30a2\n" + serviceText() +
                             "[[service.exit]]\nid = \"z\"\nname = \"Z\u00fcrich \\\" \u00e9\"\n"
                             "country = '\u00d6'\nendpoint = \"z.example.org:1\"\n"
                             "peers = \"\"\"https://z.example.org/p\"\"\"\n"
                             "egress = ['''\u0430''']\n";
    try {
        parseConfig(text, "test.toml", connectionProblem);
        ADD_FAILURE() << "an egress that is not an address was taken";
    } catch (const ConfigError& error) {
        // Read to the end: the one refusal is the last setting's own.
        EXPECT_NE(std::string(error.what()).find("the egress address \u0430 of exit z"), std::string::npos)
            << error.what();
    }
}

// Addresses are read as the sockets read them later: both families, an IPv6 interface after '%',
// and plain HTTP only on 127.0.0.0/8 or ::1.
TEST(Config, ReadsAddressesAsTheSocketsDo) {
    const Config config = parseConfig(
        "[service]\nlisten = \"[::1]:8443\"\nsigning_key = \"/a\"\ndatabase = \"/b\"\n"
        "proxies = [\"10.0.0.1\", \"2001:db8::5\", \"fe80::1%eth0\"]\n"
        "[exit]\nid = \"home\"\nlisten = \"127.0.0.2:8444\"\nservice_public_key = \"" + kKey +
            "\"\nwireguard_key = \"/w\"\noutside = \"eth0\"\nstate = \"/s\"\n",
        "test.toml", connectionProblem);
    EXPECT_EQ(config.service->listen.address, "::1");
    EXPECT_EQ(config.service->proxies.size(), 3u);
    EXPECT_EQ(config.exit->listen.address, "127.0.0.2");
    for (const std::string& text :
         {serviceText("proxies = [\"10.0.0.256\"]\n"), serviceText("proxies = [\"10.0.0.1%eth0\"]\n"),
          serviceText("proxies = [\"10.0.0.1\\u0000x\"]\n"), serviceText("proxies = [\"\"]\n")})
        EXPECT_THROW(parseConfig(text, "test.toml", connectionProblem), ConfigError) << text;
    for (const std::string listen : {"[::ffff:127.0.0.1]:80", "[::]:80", "128.0.0.1:80"})
        EXPECT_THROW(parseConfig("[service]\nlisten = \"" + listen + "\"\nsigning_key = \"/a\"\ndatabase = \"/b\"\n",
                                 "test.toml", connectionProblem),
                     ConfigError)
            << listen;
}

// A file is read only up to its cap: one byte more is refused before TOML sees it.
TEST(Config, AFileIsReadUpToItsCap) {
    test::ScratchFolder folder;
    std::string text = serviceText();
    text.append(kMaxConfigBytes - text.size(), '\n');
    test::writeFile(folder / "at-the-cap.toml", text);
    EXPECT_EQ(readConfig(folder / "at-the-cap.toml", connectionProblem).service->exits.size(), 1u);
    test::writeFile(folder / "one-more.toml", text + "\n");
    try {
        readConfig(folder / "one-more.toml", connectionProblem);
        ADD_FAILURE() << "a file past the cap was read";
    } catch (const ConfigError& error) {
        EXPECT_NE(std::string(error.what()).find("is too large: it may hold at most 1 MiB"), std::string::npos)
            << error.what();
    }
    EXPECT_THROW(readConfig(folder / "missing.toml", connectionProblem), ConfigError);
}

// A client of this machine's tunnel server asks the check from its tunnel address: the service is
// told what the internet sees instead, the egress of this machine's own [[service.exit]] block.
TEST(Config, TheTunnelsEgressIsThatOfThisMachinesOwnTunnelServer) {
    const auto block = [](const std::string& id, const std::string& peers, const std::string& egress) {
        return "[[service.exit]]\nid = \"" + id + "\"\nendpoint = \"" + id + ".example.org:51820\"\npeers = \"" +
               peers + "\"\negress = [" + egress + "]\n";
    };
    const std::string here = "https://vpn.example.org:8444/v1/peers";  // the [exit] below listens on 8444
    struct Case {
        std::string blocks, egress;
    };
    const std::vector<Case> cases = {
        {block("home", here, "\"203.0.113.5\""), "203.0.113.5"},
        // The tunnel carries IPv4: its egress is the first IPv4 address listed.
        {block("home", here, "\"2001:db8::5\", \"203.0.113.5\""), "203.0.113.5"},
        {block("home", here, "\"2001:db8::5\""), ""},
        {block("home", here, ""), ""},
        // Several exits listed: this machine's is the one with the [exit] id, wherever it stands.
        {block("away", "https://away.example.org/v1/peers", "\"198.51.100.9\"") + block("home", here, "\"203.0.113.5\""),
         "203.0.113.5"},
        {block("away", here, "\"198.51.100.9\""), ""},
        // One exit's servers on several machines: this one listens on the port and path of its peers.
        {block("home", "https://a.example.org/v1/peers", "\"203.0.113.6\"") + block("home", here, "\"203.0.113.5\""),
         "203.0.113.5"},
        {block("home", "https://a.example.org:8444/v2/peers", "\"203.0.113.6\"") + block("home", here, "\"203.0.113.5\""),
         "203.0.113.5"},
        // Two that could both be this machine: the same egress is known, two different ones are not.
        {block("home", "https://a.example.org:8444/v1/peers", "\"203.0.113.5\"") + block("home", here, "\"203.0.113.5\""),
         "203.0.113.5"},
        {block("home", "https://a.example.org:8444/v1/peers", "\"203.0.113.6\"") + block("home", here, "\"203.0.113.5\""),
         ""},
    };
    const std::string service = "[service]\nlisten = \"127.0.0.1:8443\"\nsigning_key = \"/s\"\ndatabase = \"/d\"\n";
    for (const auto& entry : cases) {
        Config config = parseConfig(service + entry.blocks + exitText(), "test.toml", connectionProblem);
        // The service's own process under systemd keeps it, though it no longer has the [exit] part.
        keepRole(config, "service", "test.toml");
        EXPECT_EQ(config.service->tunnelEgress, entry.egress) << entry.blocks;
    }
    // A service whose configuration has no [exit] part cannot tell which tunnel server is here.
    EXPECT_EQ(parseConfig(serviceText(), "test.toml", connectionProblem).service->tunnelEgress, "");
}

// The outside interface must be there: a tunnel server whose traffic has no way out would say it
// is up and carry nothing.
TEST(Config, TheOutsideInterfaceMustBeOnThisMachine) {
    EXPECT_NO_THROW(checkOutside(parseConfig(exitText().replace(exitText().find("eth0"), 4, "lo"), "test.toml",
                                             connectionProblem)));
    const Config missing =
        parseConfig(exitText().replace(exitText().find("eth0"), 4, "qm-none-9"), "test.toml", connectionProblem);
    try {
        checkOutside(missing);
        ADD_FAILURE() << "a missing outside interface was accepted";
    } catch (const ConfigError& error) {
        EXPECT_STREQ(error.what(), "the interface qm-none-9 that exit.outside names is not on this machine");
    }
    EXPECT_NO_THROW(checkOutside(parseConfig(serviceText(), "test.toml", connectionProblem)));
}

TEST(Config, FilesAreCheckedForPresenceAndSecretsForTheirMode) {
    test::ScratchFolder folder;
    const Config config = parseConfig(
        "[service]\nlisten = \"127.0.0.1:8443\"\nsigning_key = \"" + (folder / "signing.key").string() +
            "\"\ndatabase = \"/s/service.db\"\n",
        "test.toml", connectionProblem);
    EXPECT_THROW(
        {
            try {
                checkFiles(config);
            } catch (const ConfigError& error) {
                EXPECT_NE(std::string(error.what()).find("is missing"), std::string::npos);
                throw;
            }
        },
        ConfigError);
    test::writeFile(folder / "signing.key", "x\n");
    ::chmod((folder / "signing.key").c_str(), 0644);
    try {
        checkFiles(config);
        ADD_FAILURE() << "a key readable by others was accepted";
    } catch (const ConfigError& error) {
        EXPECT_NE(std::string(error.what()).find("can be read by others"), std::string::npos);
    }
    ::chmod((folder / "signing.key").c_str(), 0600);
    EXPECT_NO_THROW(checkFiles(config));
}

}  // namespace
}  // namespace qm::server
