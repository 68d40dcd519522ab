// The service's and the tunnel server's answers, without sockets: grant tokens, request
// reading, the stores, grants and exchanges, and every refusal with its sentence; and the one
// socket test, the service's port as systemd hands it over.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <set>
#include <thread>
#include <nlohmann/json.hpp>

#include "base/utc_today.h"
#include "keys/base64.h"
#include "keys/quantum_keys.h"
#include "keys/validators.h"
#include "keys/wireguard_keys.h"
#include "server/blocklist.h"
#include "server/exit.h"
#include "server/handshakes.h"
#include "server/http_server.h"
#include "server/postgres_store.h"
#include "server/request_body.h"
#include "server/service.h"
#include "server/store.h"
#include "server/tokens.h"
#include "tests/server/exit_fixture.h"
#include "tests/support/scratch_folder.h"

namespace qm::server {

// A refusal by name in a failing check, not as the enum's bytes.
[[maybe_unused]] static void PrintTo(TokenProblem problem, std::ostream* out) {
    *out << (problem == TokenProblem::None ? "none" : "\"" + std::string(sentenceOf(problem)) + "\"");
}

namespace {

using nlohmann::json;

TEST(Tokens, ASignedGrantVerifiesAndEveryAlterationIsRefused) {
    const SigningKey key = testKey(1);
    const std::string client = *publicKeyOf(newPrivateKey());
    const std::string token = key.sign({"home", client, kToday, "00112233445566778899aabbccddeeff", "", ""});
    Verified good = verifyToken(token, key.publicKey(), "home", kToday);
    ASSERT_EQ(good.problem, TokenProblem::None);
    EXPECT_EQ(good.claims.key, client);
    EXPECT_EQ(good.claims.until, kToday);
    EXPECT_EQ(verifyToken(token, key.publicKey(), "home", "2026-12-13").problem, TokenProblem::None);

    // The same claims with another key in them, signature kept: altered.
    std::string payload = token.substr(0, token.find('.'));
    auto claims = json::parse(*base64Decode(payload));
    claims["key"] = *publicKeyOf(newPrivateKey());
    const std::string altered = base64Encode(claims.dump()) + token.substr(token.find('.'));
    claims["until"] = "2099-01-01";

    struct Case {
        std::string token, publicKey, exit, today;
        TokenProblem problem;
    };
    const std::vector<Case> cases = {
        {token, testKey(2).publicKey(), "home", kToday, TokenProblem::NotGenuine},  // forged
        {testKey(2).sign({"home", client, kToday, "x", "", ""}), key.publicKey(), "home", kToday, TokenProblem::NotGenuine},
        {altered, key.publicKey(), "home", kToday, TokenProblem::NotGenuine},
        {token, key.publicKey(), "away", kToday, TokenProblem::OtherExit},
        // An exit whose id begins the grant's, or that the grant's begins, is another exit.
        {token, key.publicKey(), "hom", kToday, TokenProblem::OtherExit},
        {token, key.publicKey(), "home-2", kToday, TokenProblem::OtherExit},
        {token, key.publicKey(), "home", "2026-12-15", TokenProblem::Expired},
        {"", key.publicKey(), "home", kToday, TokenProblem::NotGenuine},
        {"no dot at all", key.publicKey(), "home", kToday, TokenProblem::NotGenuine},
        {token + "A", key.publicKey(), "home", kToday, TokenProblem::NotGenuine},
        {std::string(5000, 'A') + "." + token.substr(token.find('.') + 1), key.publicKey(), "home", kToday,
         TokenProblem::NotGenuine},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(verifyToken(entry.token, entry.publicKey, entry.exit, entry.today).problem, entry.problem)
            << "at exit \"" << entry.exit << "\" on " << entry.today << ": " << entry.token.substr(0, 60);
    EXPECT_EQ(sentenceOf(TokenProblem::OtherExit), "this grant is for another exit");
}

TEST(RequestBody, BadBodiesAreRefusedWithTheirSentenceBeforeAnyDeepParse) {
    struct Case {
        std::string body;
        unsigned status;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {std::string(kMaxBodyBytes + 1, ' '), 413, "the request is too large"},
        {"{\"a\":", 400, "the request is not JSON"},
        {"{\"a\":1} x", 400, "the request is not JSON"},
        {"\"text\"", 400, "the request must be a JSON object"},
        {"[1]", 400, "the request must be a JSON object"},
        {"{\"a\":" + std::string(33, '[') + std::string(33, ']') + "}", 400, "the request is nested too deeply"},
        // A million brackets would run a recursive reader out of stack; they never reach one.
        {std::string(kMaxBodyBytes, '['), 400, "the request is nested too deeply"},
        {"{\"a\":\"\xff\"}", 400, "the request is not JSON"},
    };
    for (const auto& entry : cases) {
        auto read = readObject(entry.body);
        ASSERT_TRUE(std::holds_alternative<Answer>(read)) << entry.body.substr(0, 40);
        EXPECT_EQ(std::get<Answer>(read).status, entry.status);
        EXPECT_EQ(errorOf(std::get<Answer>(read)), entry.sentence);
    }
    // Brackets inside strings are text, and 32 levels are allowed.
    EXPECT_EQ(nestingOf("{\"a\":\"[[[[{{{\\\"[[\"}"), 1);
    auto deep = readObject("{\"a\":" + std::string(31, '[') + std::string(31, ']') + "}");
    EXPECT_TRUE(std::holds_alternative<json>(deep));
}

TEST(Stores, AccountsKeepOnlyHashesCountGrantsAndGoAway) {
    test::ScratchFolder folder;
    const auto file = folder / "state" / "service.db";
    std::string key;
    std::int64_t id = 0;
    {
        AccountStore store(file);
        key = store.add(&id);
        EXPECT_TRUE(isAccountKey(key));
        EXPECT_EQ(store.find(key, kToday), id);
        EXPECT_FALSE(store.find(std::string(64, 'a'), kToday));
        EXPECT_TRUE(store.countGrant(id, kToday, 2));
        EXPECT_TRUE(store.countGrant(id, kToday, 2));
        EXPECT_FALSE(store.countGrant(id, kToday, 2));
        EXPECT_TRUE(store.countGrant(id, "2026-12-15", 2));  // a new day
        ASSERT_EQ(store.list(kToday).size(), 1u);
        EXPECT_EQ(store.list(kToday)[0].id, id);
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The key itself is nowhere in the files.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        EXPECT_EQ(test::readFile(entry.path()).find(key), std::string::npos) << entry.path();
    AccountStore again(file);
    EXPECT_EQ(again.find(key, kToday), id);
    EXPECT_TRUE(again.remove(id));
    EXPECT_FALSE(again.remove(id));
    EXPECT_FALSE(again.find(key, kToday));
}

TEST_F(ExitTest, AnExchangeAdmitsThePeerWithTheSecretTheClientDerives) {
    Exit exit(settings, table, serverKey);
    QuantumKeyPair pair;
    newQuantumKeyPair(pair);
    const std::string client = *publicKeyOf(newPrivateKey());
    const Answer answer = exit.exchange(body(grantFor(client), base64Encode(pair.encapsulationKey.data(), 1184)), kToday);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    auto reply = json::parse(answer.body);
    EXPECT_TRUE(isTunnelAddress(reply["address"].get<std::string>()));
    EXPECT_NE(reply["address"], "10.66.4.1/32");
    EXPECT_EQ(reply["server_public_key"], serverKey);
    // The resolver that answers everything; strict blocking is the client's choice of 10.66.4.1.
    EXPECT_EQ(reply["dns"], "10.66.4.2");
    auto secret = decapsulate(pair, reply["kem_ciphertext"].get<std::string>());
    ASSERT_TRUE(secret);
    ASSERT_EQ(table.peers.count(client), 1u);
    EXPECT_EQ(table.peers[client].first, *secret);
    EXPECT_EQ(table.peers[client].second + "/32", reply["address"]);

    // Again for the same key: the same address, a fresh secret.
    QuantumKeyPair second;
    newQuantumKeyPair(second);
    auto again = json::parse(exit.exchange(body(grantFor(client), base64Encode(second.encapsulationKey.data(), 1184)), kToday).body);
    EXPECT_EQ(again["address"], reply["address"]);
    EXPECT_EQ(table.peers[client].first, *decapsulate(second, again["kem_ciphertext"].get<std::string>()));
    EXPECT_NE(table.peers[client].first, *secret);
    EXPECT_EQ(exit.peers(), 1u);

    // Released: gone from the table and the store, and its address free again.
    EXPECT_EQ(exit.release(json{{"grant", grantFor(client)}}.dump(), kToday).status, 200u);
    EXPECT_TRUE(table.peers.empty());
    RecordingTable fresh;
    Exit restarted(settings, fresh, serverKey);
    restarted.restore(kToday);
    EXPECT_TRUE(fresh.peers.empty());
}

TEST_F(ExitTest, BadExchangesAreRefusedWithTheirSentenceAndAddNothing) {
    Exit exit(settings, table, serverKey);
    QuantumKeyPair pair;
    newQuantumKeyPair(pair);
    const std::string kem = base64Encode(pair.encapsulationKey.data(), 1184);
    const std::string client = *publicKeyOf(newPrivateKey());
    const std::string good = grantFor(client);
    std::string badKey(1184, '\xff');  // every coefficient outside the field
    struct Case {
        std::string body;
        unsigned status;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"{\"grant\":", 400, "the request is not JSON"},
        {std::string(70000, ' '), 413, "the request is too large"},
        {"{\"kem\":\"" + kem + "\"}", 400, "the request has no grant"},
        {json{{"grant", 5}, {"kem", kem}}.dump(), 400, "the request's grant must be text"},
        {json{{"grant", good}, {"kem", json::array()}}.dump(), 400, "the request's kem must be text"},
        {body(good, kem.substr(4)), 400, "the kem must be 1184 bytes of base64"},
        {body(good, base64Encode(std::string(1185, 'a'))), 400, "the kem must be 1184 bytes of base64"},
        {body(good, base64Encode(badKey)), 400, "the kem is not a valid quantum-safe key"},
        {body(testKey(8).sign({"home", client, kToday, "id", "", ""}), kem), 403, "this grant is not genuine"},
        {body(grantFor(client, "away"), kem), 403, "this grant is for another exit"},
        {body(grantFor(client, "home-2"), kem), 403, "this grant is for another exit"},
        {body(grantFor(client, "home", "2026-12-13"), kem), 403, "this grant has expired"},
        // Signed for the exit, but for another of its tunnel servers, or for none.
        {body(signing.sign({"home", client, kToday, "id", "", *publicKeyOf(newPrivateKey())}), kem), 403,
         "this grant is for another of this exit's tunnel servers"},
        {body(signing.sign({"home", client, kToday, "id", "", ""}), kem), 403,
         "this grant is for another of this exit's tunnel servers"},
    };
    for (const auto& entry : cases) {
        const Answer answer = exit.exchange(entry.body, kToday);
        EXPECT_EQ(answer.status, entry.status) << entry.body.substr(0, 60);
        EXPECT_EQ(errorOf(answer), entry.sentence);
    }
    EXPECT_TRUE(table.peers.empty());
    EXPECT_EQ(exit.peers(), 0u);

    // WireGuard refusing the peer: an error, and nothing stored that a restart would bring back.
    table.refuse = true;
    EXPECT_EQ(exit.exchange(body(good, kem), kToday).status, 500u);
    EXPECT_EQ(exit.peers(), 0u);
    table.refuse = false;
    RecordingTable fresh;
    Exit restarted(settings, fresh, serverKey);
    restarted.restore(kToday);
    EXPECT_TRUE(fresh.peers.empty());
    // A release with rubbish is still 200 and removes nothing.
    EXPECT_EQ(exit.release("not json", kToday).status, 200u);
}

// A release is always answered 200, but frees a place only with a genuine grant of this exit,
// expired or not; anything else leaves the place where it is.
TEST_F(ExitTest, AReleaseFreesAPlaceOnlyWithAGenuineGrantOfThisExit) {
    Exit exit(settings, table, serverKey);
    QuantumKeyPair pair;
    newQuantumKeyPair(pair);
    const std::string kem = base64Encode(pair.encapsulationKey.data(), 1184);
    const std::string client = *publicKeyOf(newPrivateKey());
    const std::string grant = grantFor(client);
    auto release = [](const std::string& token) { return json{{"grant", token}}.dump(); };
    struct Case {
        std::string what, body, today;
        bool frees;
    };
    const std::vector<Case> cases = {
        {"another exit's genuine grant", release(grantFor(client, "away")), kToday, false},
        {"the grant of an exit whose id begins with this one's", release(grantFor(client, "home-2")), kToday, false},
        {"a grant signed by another key", release(testKey(8).sign({"home", client, kToday, "id", "", ""})), kToday, false},
        {"a grant cut short", release(grant.substr(0, grant.size() - 4)), kToday, false},
        {"no grant", json{{"key", client}}.dump(), kToday, false},
        {"not JSON", "{\"grant\":", kToday, false},
        {"the grant that made the place", release(grant), kToday, true},
        {"the same grant once its day has passed", release(grant), "2026-12-20", true},
    };
    for (const auto& entry : cases) {
        ASSERT_EQ(exit.exchange(body(grant, kem), kToday).status, 200u) << entry.what;
        const Answer answer = exit.release(entry.body, entry.today);
        EXPECT_EQ(answer.status, 200u) << entry.what;
        EXPECT_EQ(table.peers.count(client), entry.frees ? 0u : 1u)
            << entry.what << (entry.frees ? ": the place stayed" : ": the place was freed");
        EXPECT_EQ(exit.peers(), entry.frees ? 0u : 1u) << entry.what;
    }
}

TEST_F(ExitTest, TheResolversTwoAddressesAreNoClientsPlaceEvenWhenAStoreHoldsThem) {
    // An older store may hold 10.66.4.2, which now answers every place's names: that row goes.
    std::filesystem::create_directories(settings.state);
    {
        PeerStore store(settings.state / "peers.db");
        for (const char* address : {"10.66.4.1", "10.66.4.2", "10.66.4.3"})
            store.put({*publicKeyOf(newPrivateKey()), address, "cHNr", kToday, "id", ""});
    }
    Exit exit(settings, table, serverKey);
    exit.restore(kToday);
    ASSERT_EQ(table.peers.size(), 1u);
    EXPECT_EQ(table.peers.begin()->second.second, "10.66.4.3");
    EXPECT_EQ(PeerStore(settings.state / "peers.db").all().size(), 1u);
}

TEST_F(ExitTest, FullRestoreAndSweep) {
    Exit exit(settings, table, serverKey);
    QuantumKeyPair pair;
    newQuantumKeyPair(pair);
    const std::string kem = base64Encode(pair.encapsulationKey.data(), 1184);
    std::vector<std::string> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(*publicKeyOf(newPrivateKey()));
        const std::string until = i == 0 ? kToday : "2026-12-20";
        ASSERT_EQ(exit.exchange(body(grantFor(clients.back(), "home", until), kem), kToday).status, 200u);
    }
    // No zones for the strict resolver yet: it refuses nothing more.
    EXPECT_EQ(json::parse(exit.health().body),
              (json{{"state", "full"}, {"peers", 3}, {"capacity", 3}, {"server_public_key", serverKey},
                    {"blocklist", 0}}));
    const Answer full = exit.exchange(body(grantFor(*publicKeyOf(newPrivateKey())), kem), kToday);
    EXPECT_EQ(full.status, 503u);
    EXPECT_EQ(errorOf(full), "the tunnel's server is full");
    // A peer already there still gets its place again when full.
    EXPECT_EQ(exit.exchange(body(grantFor(clients[1], "home", "2026-12-20"), kem), kToday).status, 200u);

    // A restart puts every valid peer back with its key and address.
    RecordingTable fresh;
    {
        Exit restarted(settings, fresh, serverKey);
        restarted.restore(kToday);
    }
    EXPECT_EQ(fresh.peers, table.peers);

    // The next day the first grant has run out: swept, and not restored after that.
    exit.sweep("2026-12-15", PeerActivity::Clock::now());
    EXPECT_EQ(table.peers.count(clients[0]), 0u);
    EXPECT_EQ(table.peers.size(), 2u);
    test::writeFile(folder / "quillmere-strict.conf", strictZones({"a.example", "b.example"}));
    EXPECT_EQ(json::parse(exit.health().body),
              (json{{"state", "up"}, {"peers", 2}, {"capacity", 3}, {"server_public_key", serverKey},
                    {"blocklist", 2}}));
    RecordingTable later;
    Exit restartedLater(settings, later, serverKey);
    restartedLater.restore("2026-12-15");
    EXPECT_EQ(later.peers, table.peers);
}

TEST_F(ExitTest, ARestorePutsBackAllItCanAndKeepsThePeersWireGuardRefusedForTheNextStart) {
    settings.maxPeers = 10;
    std::vector<std::string> clients;
    {
        Exit exit(settings, table, serverKey);
        QuantumKeyPair pair;
        newQuantumKeyPair(pair);
        const std::string kem = base64Encode(pair.encapsulationKey.data(), 1184);
        for (int i = 0; i < 4; ++i) {
            clients.push_back(*publicKeyOf(newPrivateKey()));
            ASSERT_EQ(exit.exchange(body(grantFor(clients.back()), kem), kToday).status, 200u);
        }
    }
    RecordingTable refusing;
    refusing.refusing = {clients[1]};
    {
        Exit restarted(settings, refusing, serverKey);
        restarted.restore(kToday);
        EXPECT_EQ(restarted.peers(), 3u);
        EXPECT_EQ(refusing.peers.count(clients[1]), 0u);
        for (const auto& key : {clients[0], clients[2], clients[3]}) EXPECT_EQ(refusing.peers[key], table.peers[key]);
    }
    // Not lost: the next start puts it back with its own key and address.
    RecordingTable willing;
    Exit again(settings, willing, serverKey);
    again.restore(kToday);
    EXPECT_EQ(willing.peers, table.peers);
    EXPECT_EQ(again.peers(), 4u);
}

// A place past its grant's day stays while its tunnel is in use (its handshake moved lately),
// within the end of the next day; its own day keeps it however idle.
TEST_F(ExitTest, APlacePastItsDayStaysWhileInUseWithinTheNextDay) {
    using namespace std::chrono_literals;
    using Clock = PeerActivity::Clock;
    enum Handshake { Moved, Never, Unreadable };
    struct Case {
        std::string until, today;
        Handshake handshake;
        Clock::duration idle;  // since it last moved, or since the peer was first seen
        bool kept;
    };
    const auto idle = PeerActivity::kIdleAfter;
    const std::vector<Case> cases = {
        {"2026-12-14", "2026-12-14", Never, 10h, true},
        {"2026-12-14", "2026-12-15", Moved, 30s, true},
        {"2026-12-14", "2026-12-15", Moved, idle, true},
        {"2026-12-14", "2026-12-15", Moved, idle + 1s, false},
        {"2026-12-14", "2026-12-16", Moved, 30s, false},  // the bound holds a tunnel in use too
        {"2026-12-31", "2027-01-01", Moved, 30s, true},
        {"2026-12-31", "2027-01-02", Moved, 30s, false},
        {"2028-02-28", "2028-02-29", Moved, 30s, true},
        {"2028-02-28", "2028-03-01", Moved, 30s, false},
        // First seen (new, or put back by a restart) with no handshake yet: a grace, then idle.
        {"2026-12-14", "2026-12-15", Never, 2min, true},
        {"2026-12-14", "2026-12-15", Never, idle + 1min, false},
        // Handshakes that cannot be read take no tunnel away, until the bound.
        {"2026-12-14", "2026-12-15", Unreadable, 10h, true},
        {"2026-12-14", "2026-12-16", Unreadable, 10h, false},
    };
    QuantumKeyPair pair;
    newQuantumKeyPair(pair);
    const std::string kem = base64Encode(pair.encapsulationKey.data(), 1184);
    int number = 0;
    for (const auto& entry : cases) {
        const std::string label = entry.until + " on " + entry.today + " handshake " +
                                  std::to_string(entry.handshake) + " idle " +
                                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(entry.idle).count()) + " s";
        settings.state = folder / ("exit" + std::to_string(++number));
        RecordingTable wireguard;
        Exit exit(settings, wireguard, serverKey);
        const std::string client = *publicKeyOf(newPrivateKey());
        ASSERT_EQ(exit.exchange(body(grantFor(client, "home", entry.until), kem), entry.until).status, 200u);
        Clock::time_point at = Clock::now();
        wireguard.handshakes = Handshakes{{client, 0}};
        exit.sweep(entry.until, at);
        if (entry.handshake != Never) {
            at += 1min;
            wireguard.handshakes = Handshakes{{client, 1765756800}};
            exit.sweep(entry.until, at);
        }
        if (entry.handshake == Unreadable) wireguard.handshakes.reset();
        exit.sweep(entry.today, at + entry.idle);
        EXPECT_EQ(wireguard.peers.count(client), entry.kept ? 1u : 0u) << label;
        EXPECT_EQ(exit.peers(), entry.kept ? 1u : 0u) << label;
        EXPECT_EQ(wireguard.readings, entry.handshake == Never ? 2 : 3) << label;
    }
}

// A restart puts back the places past their day within their bound, gives them a grace in which
// their clients shake hands with the fresh interface, then takes the idle ones away; one reading
// a sweep serves every peer.
TEST_F(ExitTest, ARestartKeepsPlacesPastTheirDayThatAreStillInUse) {
    using namespace std::chrono_literals;
    QuantumKeyPair pair;
    newQuantumKeyPair(pair);
    const std::string kem = base64Encode(pair.encapsulationKey.data(), 1184);
    const std::string used = *publicKeyOf(newPrivateKey()), idle = *publicKeyOf(newPrivateKey()),
                      later = *publicKeyOf(newPrivateKey());
    {
        Exit exit(settings, table, serverKey);
        for (const auto& [key, until] : {std::pair{used, kToday}, {idle, kToday}, {later, std::string("2026-12-15")}})
            ASSERT_EQ(exit.exchange(body(grantFor(key, "home", until), kem), kToday).status, 200u);
    }
    RecordingTable fresh;
    Exit restarted(settings, fresh, serverKey);
    restarted.restore("2026-12-15");
    EXPECT_EQ(fresh.peers, table.peers);
    const auto start = PeerActivity::Clock::now();
    fresh.handshakes = Handshakes{{used, 0}, {idle, 0}, {later, 0}};
    restarted.sweep("2026-12-15", start);
    EXPECT_EQ(restarted.peers(), 3u);
    fresh.handshakes = Handshakes{{used, 1765760000}, {idle, 0}, {later, 0}};
    restarted.sweep("2026-12-15", start + 1min);
    restarted.sweep("2026-12-15", start + PeerActivity::kIdleAfter + 30s);
    EXPECT_EQ(fresh.peers.count(idle), 0u);
    EXPECT_EQ(fresh.peers.count(used), 1u);
    EXPECT_EQ(fresh.peers.count(later), 1u);
    EXPECT_EQ(fresh.readings, 3);

    // Two days on, only the place granted for the 15th is within its bound.
    RecordingTable again;
    Exit third(settings, again, serverKey);
    third.restore("2026-12-16");
    EXPECT_EQ(third.peers(), 1u);
    EXPECT_EQ(again.peers.count(later), 1u);
}

TEST(Handshakes, WgsLinesAreReadWholeOrNotAtAll) {
    const std::string a = *publicKeyOf(newPrivateKey()), b = *publicKeyOf(newPrivateKey());
    auto read = readHandshakes(a + "\t1765756800\n" + b + "\t0\n");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (Handshakes{{a, 1765756800}, {b, 0}}));
    EXPECT_EQ(readHandshakes(""), Handshakes{});  // no peers
    for (const std::string& garbled : std::vector<std::string>{
             a + "\t1765756800",  // cut short
             a + "\t1765756800\n" + b + "\n",
             a + "\t\n",
             a + "\t-5\n",
             a + "\t12x\n",
             a + "\t12\t13\n",
             a + "\t99999999999999999999999\n",
             a.substr(1) + "\t12\n",
             a + " 12\n",
             "\n",
         })
        EXPECT_FALSE(readHandshakes(garbled)) << garbled;
    // A reading as long as run() may cut is not believed, even when it ends with whole lines.
    std::string longest;
    while (longest.size() < kMaxHandshakesBytes) longest += a + "\t1765756800\n";
    EXPECT_FALSE(readHandshakes(longest));
}

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest() {
        std::string seed = base64Encode(std::string(32, '\x05'));
        test::writeFile(folder / "signing.key", seed + "\n");
        settings.signingKey = folder / "signing.key";
        settings.database = folder / "service.db";
        settings.dailyGrants = 2;
        settings.proxies = {"127.0.0.1"};
        settings.exits = {{"home", "Home", "de", "vpn.example.org:51820", "https://vpn.example.org/v1/peers", "", {"203.0.113.5"}},
                          {"away", "Away", "", "away.example.org:51820", "https://away.example.org/v1/peers", "", {}}};
    }
    Request grantRequest(const std::string& bearer, const std::string& exit = "") {
        return grantRequestFor(bearer, client, exit);
    }

    test::ScratchFolder folder;
    ServiceSettings settings;
    boost::asio::io_context io;
    const std::string client = *publicKeyOf(newPrivateKey());
};

TEST_F(ServiceTest, GrantsNeedAnAccountAnExitUpAndKeepToTheDailyLimit) {
    Service service(io, settings);
    const std::string account = AccountStore(settings.database).add();
    const auto now = std::chrono::steady_clock::now();

    Answer answer = service.grant(grantRequest(account));
    EXPECT_EQ(answer.status, 404u);  // nothing up yet: "not yet" to the client
    service.setHealth(1, Service::Health::Up, now);
    auto exits = json::parse(service.exits().body)["exits"];
    EXPECT_EQ(exits[0]["state"], "down");
    EXPECT_EQ(exits[1]["state"], "up");
    EXPECT_EQ(exits[0]["name"], "Home");

    answer = service.grant(grantRequest(account));
    ASSERT_EQ(answer.status, 200u) << answer.body;
    auto grant = json::parse(answer.body);
    EXPECT_EQ(grant["endpoint"], "away.example.org:51820");
    EXPECT_EQ(grant["peers"], "https://away.example.org/v1/peers");
    EXPECT_EQ(grant["until"], utcToday());
    const Verified verified = verifyToken(grant["grant"].get<std::string>(), testKey(5).publicKey(), "away", utcToday());
    EXPECT_EQ(verified.problem, TokenProblem::None);
    EXPECT_EQ(verified.claims.key, client);

    // Health older than 30 s counts as down.
    service.setHealth(1, Service::Health::Up, now - std::chrono::seconds(31));
    EXPECT_EQ(service.grant(grantRequest(account)).status, 404u);
    service.setHealth(0, Service::Health::Full, now);
    EXPECT_EQ(service.grant(grantRequest(account, "home")).status, 503u);
    service.setHealth(0, Service::Health::Up, now);
    EXPECT_EQ(service.grant(grantRequest(account, "home")).status, 200u);
    // Two grants a day here: the third is refused.
    answer = service.grant(grantRequest(account, "home"));
    EXPECT_EQ(answer.status, 429u);
    EXPECT_EQ(errorOf(answer), "this account has had all its grants for today: try again tomorrow");

    struct Case {
        Request request;
        unsigned status;
        std::string sentence;
    };
    Request wrongKey = grantRequest(account);
    wrongKey.body = json{{"key", client.substr(1)}}.dump();
    Request numberKey = grantRequest(account);
    numberKey.body = "{\"key\":5}";
    Request numberExit = grantRequest(account);
    numberExit.body = json{{"key", client}, {"exit", 5}}.dump();
    Request deep = grantRequest(account);
    deep.body = std::string(40, '[');
    const std::vector<Case> cases = {
        {grantRequest(""), 401, "sign in with your account key first"},
        {grantRequest(std::string(64, 'a')), 401, "this account key is not known here"},
        {grantRequest("ABC"), 401, "this account key is not known here"},
        {grantRequest(account, "nowhere"), 400, "there is no such exit"},
        {wrongKey, 400, "the key must be a WireGuard public key of 44 characters"},
        {numberKey, 400, "the request's key must be text"},
        {numberExit, 400, "the request's exit must be text"},
        {deep, 400, "the request is nested too deeply"},
    };
    for (const auto& entry : cases) {
        const Answer refused = service.grant(entry.request);
        EXPECT_EQ(refused.status, entry.status) << entry.request.body;
        EXPECT_EQ(errorOf(refused), entry.sentence);
    }
}

TEST_F(ServiceTest, OptionalAccountsGrantWithoutOneAndTheCheckKnowsTheTunnels) {
    settings.accountsRequired = false;
    Service service(io, settings);
    service.setHealth(0, Service::Health::Up, std::chrono::steady_clock::now());
    EXPECT_EQ(service.grant(grantRequest("")).status, 200u);
    EXPECT_EQ(service.grant(grantRequest(std::string(64, 'b'))).status, 401u);

    // On a machine that is also a tunnel server, its own clients reach the service from their
    // tunnel address, which the internet never sees: they are told its egress ("here").
    settings.tunnelEgress = "198.51.100.4";
    const Service here(io, settings);
    struct Case {
        std::string peer, forwarded, address, here;
        bool tunnel;
    };
    const std::vector<Case> cases = {
        {"192.0.2.2", "", "192.0.2.2", "192.0.2.2", false},
        {"10.66.1.2", "", "10.66.1.2", "198.51.100.4", true},
        {"10.67.1.2", "", "10.67.1.2", "10.67.1.2", false},
        {"203.0.113.5", "", "203.0.113.5", "203.0.113.5", true},
        {"::ffff:10.66.0.9", "", "10.66.0.9", "198.51.100.4", true},
        // Only the configured proxy is believed, and only its own last entry.
        {"127.0.0.1", "10.66.0.1, 192.0.2.9", "192.0.2.9", "192.0.2.9", false},
        {"127.0.0.1", "192.0.2.9, 10.66.3.3", "10.66.3.3", "198.51.100.4", true},
        {"192.0.2.7", "10.66.3.3", "192.0.2.7", "192.0.2.7", false},
        {"127.0.0.1", "garbage", "127.0.0.1", "127.0.0.1", false},
    };
    for (const auto& entry : cases) {
        Request request;
        request.method = "GET";
        request.target = "/v1/vpn/check";
        request.peer = boost::asio::ip::make_address(entry.peer);
        request.forwardedFor = entry.forwarded;
        EXPECT_EQ(json::parse(service.check(request).body), (json{{"address", entry.address}, {"tunnel", entry.tunnel}}))
            << entry.peer << " " << entry.forwarded;
        EXPECT_EQ(json::parse(here.check(request).body), (json{{"address", entry.here}, {"tunnel", entry.tunnel}}))
            << entry.peer << " " << entry.forwarded << " here";
    }

    // No chat configured: 503 with a sentence, at once.
    Request question;
    question.method = "POST";
    question.target = "/v1/chat";
    question.body = "{\"history\":[],\"said\":\"hello\"}";
    std::optional<Answer> chat;
    service.handle(question, [&](Answer answer) { chat = answer; });
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->status, 503u);
}

// An exit served by several tunnel servers: "home" on servers 0, 1 and 2, "away" on 3.
class PoolTest : public ServiceTest {
protected:
    PoolTest() {
        settings.accountsRequired = false;  // no daily limit in the way of many grants
        settings.anonymousGrantsBurst = 1000000;  // nor the one of a source
        settings.exits = {server("home", 0), server("home", 1), server("home", 2), server("away", 3)};
    }
    static ExitEntry server(const std::string& id, int n) {
        const std::string host = "s" + std::to_string(n) + ".example.org";
        return {id, id == "home" ? "Home" : "Away", "de", host + ":51820", "https://" + host + "/v1/peers", "", {}};
    }
    // The tunnel server a grant for the exit went to, by its endpoint's number; -1 when refused.
    int grantedOn(Service& service, const std::string& exit = "home") {
        const Answer answer = service.grant(grantRequest("", exit));
        if (answer.status != 200) return -1;
        const json grant = json::parse(answer.body);
        const std::string endpoint = grant["endpoint"];
        const int n = endpoint[1] - '0';
        EXPECT_EQ(grant["peers"], "https://s" + std::to_string(n) + ".example.org/v1/peers");
        // Every tunnel server of an exit takes the exit's own grants.
        EXPECT_EQ(verifyToken(grant["grant"].get<std::string>(), testKey(5).publicKey(), exit, utcToday()).problem, TokenProblem::None);
        return n;
    }
    struct Seen {
        Service::Health health;
        int peers = 0, capacity = 10;
        int age = 0;  // seconds since it answered
        std::size_t blocked = 0;  // names its strict resolver refuses
    };
    // Each server's answer, down for those not given; what was counted onto them is forgotten.
    void see(Service& service, const std::vector<Seen>& servers) {
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < settings.exits.size(); ++i) {
            const Seen seen = i < servers.size() ? servers[i] : Seen{Down};
            service.setHealth(i, seen.health, now - std::chrono::seconds(seen.age), seen.peers, seen.capacity,
                              {}, seen.blocked);
        }
    }
    static constexpr auto Up = Service::Health::Up;
    static constexpr auto Full = Service::Health::Full;
    static constexpr auto Down = Service::Health::Down;
};

TEST_F(PoolTest, AnExitIsListedOnceUpWhileOneOfItsServersIsUp) {
    struct Case {
        std::vector<Seen> servers;
        std::string state;
    };
    const std::vector<Case> cases = {
        {{{Up}, {Down}, {Down}}, "up"},
        {{{Down}, {Down}, {Up}}, "up"},
        {{{Full}, {Up}, {Full}}, "up"},
        {{{Full}, {Down}, {Down}}, "full"},
        {{{Down}, {Full}, {Full}}, "full"},
        {{{Down}, {Down}, {Down}}, "down"},
        // An answer older than 30 s counts as none: the exit is as its fresh servers say.
        {{{Up, 0, 10, 31}, {Full}, {Down}}, "full"},
        {{{Up, 0, 10, 31}, {Full, 0, 10, 31}, {Down}}, "down"},
        {{{Up, 0, 10, 29}, {Down}, {Down}}, "up"},
    };
    Service service(io, settings);
    for (const auto& entry : cases) {
        see(service, entry.servers);
        const json exits = json::parse(service.exits().body)["exits"];
        ASSERT_EQ(exits.size(), 2u);
        EXPECT_EQ(exits[0], (json{{"id", "home"}, {"name", "Home"}, {"country", "de"}, {"state", entry.state},
                                  {"blocklist", false}}));
        EXPECT_EQ(exits[1]["id"], "away");
        EXPECT_EQ(exits[1]["state"], "down");
        const int granted = grantedOn(service);
        EXPECT_EQ(granted < 0, entry.state != "up") << entry.state;
    }
}

TEST_F(PoolTest, AnExitSaysItBlocksOnlyWhenEveryServerItMayGrantOnHasAList) {
    struct Case {
        std::vector<Seen> servers;
        bool blocks;
    };
    const std::vector<Case> cases = {
        {{{Up, 0, 10, 0, 5}, {Up, 0, 10, 0, 1}, {Down}}, true},
        {{{Up, 0, 10, 0, 5}, {Up}, {Down}}, false},
        // A full server may be up again by the next connect: it counts.
        {{{Up, 0, 10, 0, 5}, {Full}, {Down}}, false},
        {{{Full, 0, 10, 0, 5}, {Down}, {Down}}, true},
        // A server that is down, or whose answer is stale, counts for nothing either way.
        {{{Up, 0, 10, 0, 5}, {Down, 0, 10, 0, 0}, {Up, 0, 10, 31}}, true},
        {{{Down, 0, 10, 0, 5}, {Up, 0, 10, 31, 5}, {Down}}, false},
        {{{Down}, {Down}, {Down}}, false},
    };
    Service service(io, settings);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        see(service, cases[i].servers);
        const json exits = json::parse(service.exits().body)["exits"];
        EXPECT_EQ(exits[0]["blocklist"], cases[i].blocks) << "case " << i;
        EXPECT_EQ(exits[1]["blocklist"], false) << "case " << i;
    }
}

TEST_F(PoolTest, AGrantGoesToTheLeastLoadedServerThatIsUp) {
    struct Case {
        std::vector<Seen> servers;
        int chosen;  // -1: refused
    };
    const std::vector<Case> cases = {
        {{{Up, 5}, {Up, 2}, {Up, 9}}, 1},
        // Less loaded, but full or down: not chosen.
        {{{Up, 8}, {Full, 0}, {Down, 0}}, 0},
        {{{Down, 0}, {Full, 1}, {Up, 9}}, 2},
        // By the share of its capacity, not by the count: 50 of 100 is less than 6 of 10.
        {{{Up, 6, 10}, {Up, 50, 100}, {Down}}, 1},
        // A tie goes to the first configured.
        {{{Down}, {Up, 3}, {Up, 3}}, 1},
        // A stale answer counts as down, however light it was.
        {{{Up, 0, 10, 31}, {Up, 7}, {Down}}, 1},
        {{{Full}, {Full}, {Down}}, -1},
        {{{Up, 0, 10, 31}, {Down}, {Down}}, -1},
    };
    Service service(io, settings);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        see(service, cases[i].servers);
        EXPECT_EQ(grantedOn(service), cases[i].chosen) << "case " << i;
    }
    // Without an exit asked for: the first exit that is up, and its least loaded server.
    see(service, {{Down}, {Down}, {Down}, {Up, 4}});
    EXPECT_EQ(json::parse(service.grant(grantRequest("")).body)["endpoint"], "s3.example.org:51820");
    see(service, {{Up, 9}, {Up, 1}, {Down}, {Up, 0}});
    EXPECT_EQ(json::parse(service.grant(grantRequest("")).body)["endpoint"], "s1.example.org:51820");
}

TEST_F(PoolTest, TheCheckKnowsEveryTunnelServersEgress) {
    settings.exits[1].egress = {"203.0.113.6"};
    settings.exits[2].egress = {"203.0.113.7", "2001:db8::7"};
    Service service(io, settings);
    for (const auto& [peer, tunnel] : std::vector<std::pair<std::string, bool>>{
             {"203.0.113.6", true}, {"203.0.113.7", true}, {"2001:db8::7", true}, {"203.0.113.8", false}}) {
        Request request;
        request.method = "GET";
        request.target = "/v1/vpn/check";
        request.peer = boost::asio::ip::make_address(peer);
        EXPECT_EQ(json::parse(service.check(request).body)["tunnel"], tunnel) << peer;
    }
}

TEST_F(PoolTest, GrantsCountOntoTheirServerUntilItAnswersAgain) {
    Service service(io, settings);
    see(service, {{Up, 0}, {Up, 3}, {Down}});
    // Server 0 takes grants until it looks as loaded as server 1, then they alternate.
    std::vector<int> chosen;
    for (int i = 0; i < 7; ++i) chosen.push_back(grantedOn(service));
    EXPECT_EQ(chosen, (std::vector<int>{0, 0, 0, 0, 1, 0, 1}));
    // A fresh answer replaces what was counted: server 0 says it holds 1 of its grants so far.
    service.setHealth(0, Up, std::chrono::steady_clock::now(), 1, 10);
    chosen.clear();
    for (int i = 0; i < 3; ++i) chosen.push_back(grantedOn(service));  // 1, 2, 3 against 3 + 2
    EXPECT_EQ(chosen, (std::vector<int>{0, 0, 0}));
    // A grant the daily limit refuses, after its server was chosen, is counted nowhere.
    const std::string account = AccountStore(settings.database).add();
    EXPECT_EQ(service.grant(grantRequest(account, "home")).status, 200u);  // 4 against 5
    EXPECT_EQ(service.grant(grantRequest(account, "home")).status, 200u);  // a tie: the first
    EXPECT_EQ(service.grant(grantRequest(account, "home")).status, 429u);  // would be server 1
    chosen.clear();
    for (int i = 0; i < 2; ++i) chosen.push_back(grantedOn(service));
    EXPECT_EQ(chosen, (std::vector<int>{1, 0}));
}

// A standby place beside a running one: the grant goes to another server of the exit, however
// light the running one's server looks, and to none when no other is up.
TEST_F(PoolTest, AGrantAskedForElsewhereLeavesOutTheNamedServer) {
    Service service(io, settings);
    std::vector<std::string> keys;
    for (int i = 0; i < 3; ++i) keys.push_back(*publicKeyOf(newPrivateKey()));
    auto seeKeyed = [&](const std::vector<Seen>& servers) {
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < settings.exits.size(); ++i) {
            const Seen seen = i < servers.size() ? servers[i] : Seen{Down};
            service.setHealth(i, seen.health, now, seen.peers, seen.capacity, i < keys.size() ? keys[i] : "");
        }
    };
    auto grantedElsewhere = [&](const json& elsewhere) {
        Request request = grantRequest("", "home");
        json body = json::parse(request.body);
        body["elsewhere"] = elsewhere;
        request.body = body.dump();
        const Answer answer = service.grant(request);
        if (answer.status != 200) return std::to_string(answer.status) + " " + json::parse(answer.body).value("error", "");
        return json::parse(answer.body)["endpoint"].get<std::string>().substr(0, 2);
    };
    struct Case {
        std::vector<Seen> servers;
        int elsewhere;
        std::string granted;
    };
    const std::vector<Case> cases = {
        {{{Up, 0}, {Up, 5}, {Up, 9}}, 0, "s1"},
        {{{Up, 9}, {Up, 0}, {Down}}, 1, "s0"},
        {{{Up, 0}, {Down}, {Full}}, 0, "404 no other tunnel server of this exit is up"},
        // A key no server holds leaves out none.
        {{{Up, 3}, {Up, 2}, {Down}}, 2, "s1"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        seeKeyed(cases[i].servers);
        EXPECT_EQ(grantedElsewhere(keys[static_cast<std::size_t>(cases[i].elsewhere)]), cases[i].granted) << "case " << i;
    }
    seeKeyed({{Up, 0}, {Up, 5}});
    EXPECT_EQ(grantedElsewhere("not a key"), "400 elsewhere must name a tunnel server by its WireGuard public key");
    EXPECT_EQ(grantedElsewhere(7), "400 elsewhere must name a tunnel server by its WireGuard public key");
}

// A PostgreSQL store that cannot be reached (no server behind its socket folder): the service
// starts, grants answer 503 with the sentence (on the store's own thread through handle()), and
// the exits and the check are served as ever.
TEST_F(ServiceTest, WithoutItsDatabaseTheServiceRefusesGrantsAndServesTheRest) {
    settings.database.clear();
    settings.postgresql = "host=" + (folder / "no-server").string() + " dbname=quillmere";
    Service service(io, settings);
    service.setHealth(0, Service::Health::Up, std::chrono::steady_clock::now());
    const Answer refused = service.grant(grantRequest(std::string(64, 'a')));
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(errorOf(refused), "the service cannot reach its accounts just now");

    std::promise<Answer> later;
    service.handle(grantRequest(std::string(64, 'b')), [&](Answer answer) { later.set_value(answer); });
    auto waited = later.get_future();
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Answer handled = waited.get();
    EXPECT_EQ(handled.status, 503u);
    EXPECT_EQ(errorOf(handled), "the service cannot reach its accounts just now");

    EXPECT_EQ(service.exits().status, 200u);
    Request check;
    check.method = "GET";
    check.target = "/v1/vpn/check";
    check.peer = boost::asio::ip::make_address("192.0.2.2");
    EXPECT_EQ(service.check(check).status, 200u);
    // Without an account the database is not needed.
    settings.accountsRequired = false;
    Service open(io, settings);
    open.setHealth(0, Service::Health::Up, std::chrono::steady_clock::now());
    EXPECT_EQ(open.grant(grantRequest("")).status, 200u);
}

// A database server that takes the connection and never answers: the grant waits on the store's
// thread, not in handle(), and is refused when the connect gives up.
TEST_F(ServiceTest, ASilentDatabaseHoldsUpOnlyTheGrant) {
    const auto socketFolder = folder / "silent";
    std::filesystem::create_directories(socketFolder);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (socketFolder / ".s.PGSQL.5432").string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 8), 0);
    settings.database.clear();
    settings.postgresql = "host=" + socketFolder.string() + " dbname=quillmere";
    Service service(io, settings);  // its first connect gives up after its timeout
    service.setHealth(0, Service::Health::Up, std::chrono::steady_clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the quiet second

    std::promise<Answer> later;
    service.handle(grantRequest(std::string(64, 'c')), [&](Answer answer) { later.set_value(answer); });
    auto waited = later.get_future();
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    EXPECT_EQ(service.exits().status, 200u);
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(errorOf(waited.get()), "the service cannot reach its accounts just now");
    ::close(listening);
}

// The connection file may hold a password: it is its owner's alone, one connection string.
TEST(Stores, APostgresConnectionFileIsCheckedBeforeUse) {
    test::ScratchFolder folder;
    ServiceSettings settings;
    settings.postgresqlFile = folder / "postgresql";
    struct Case {
        std::string content;
        mode_t mode;
        std::string sentence;  // empty: usable
    };
    const std::vector<Case> cases = {
        {"host=/run/postgresql dbname=q password=hunter2\n", 0600, ""},
        {"host=/run/postgresql dbname=q password=hunter2\n", 0640, "can be read by others"},
        {"host=/run/postgresql\ndbname=q\n", 0600, "one connection string on one line"},
        {"colour=blue password=hunter2", 0600, "the connection string cannot be read"},
        {"\n", 0600, "the connection string is empty"},
    };
    for (const auto& entry : cases) {
        test::writeFile(settings.postgresqlFile, entry.content);
        ::chmod(settings.postgresqlFile.c_str(), entry.mode);
        try {
            auto accounts = openAccounts(settings);
            EXPECT_TRUE(entry.sentence.empty()) << entry.content;
            EXPECT_NE(dynamic_cast<PostgresAccounts*>(accounts.get()), nullptr);
        } catch (const std::exception& error) {
            const std::string said = error.what();
            EXPECT_FALSE(entry.sentence.empty()) << said;
            if (!entry.sentence.empty()) {
                EXPECT_NE(said.find(entry.sentence), std::string::npos) << said;
            }
            // The file's content is never repeated in the sentence.
            EXPECT_EQ(said.find("hunter2"), std::string::npos) << said;
        }
    }
}


// A TCP socket on 127.0.0.1 with a port of the kernel's choosing, listening or not.
int loopbackSocket(bool listening, std::uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd, 4) != 0) || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no loopback socket");
    *port = ntohs(address.sin_port);
    return fd;
}

// systemd's socket unit holds the service's port: the server takes that socket only where the
// configuration says it listens, and closes what it refuses.
TEST(HandedSocket, TakenWhereTheConfigurationListensClosedWhenRefused) {
    boost::asio::io_context io;
    const Handler none = [](const Request&, Respond) {};
    std::uint16_t port = 0;
    int fd = loopbackSocket(true, &port);
    {
        HttpServer server(io, Listen{"127.0.0.1", port, {}, {}}, fd, none);
        EXPECT_EQ(server.port(), port);
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the server did not own the socket it took";

    struct Case {
        bool listening;
        std::string address;
        int portShift;
        std::string sentence;
    };
    for (const Case& c : std::vector<Case>{
             {true, "127.0.0.1", 1, "listens on 127.0.0.1 port "},
             {true, "0.0.0.0", 0, "the configuration says 0.0.0.0:"},
             {false, "127.0.0.1", 0, "is not a listening TCP socket"},
         }) {
        fd = loopbackSocket(c.listening, &port);
        try {
            HttpServer server(io, Listen{c.address, static_cast<std::uint16_t>(port + c.portShift), {}, {}}, fd, none);
            ADD_FAILURE() << "a socket on port " << port << " was taken for " << c.address;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.sentence), std::string::npos) << error.what();
        }
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "a refused socket was left open";
    }
}

// A chat-completions endpoint on loopback, on the test's io_context: it keeps each question it is
// sent and answers with the status and body it was given, or, when silent, holds the connection
// without a word.
class FakeModel {
public:
    FakeModel(boost::asio::io_context& io, unsigned status, std::string body, bool silent = false)
        : acceptor_(io, {boost::asio::ip::make_address("127.0.0.1"), 0}),
          status_(status), body_(std::move(body)), silent_(silent) {
        accept();
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1/chat/completions";
    }
    struct Asked {
        std::string method, target, body;
    };
    std::vector<Asked> asked;

private:
    struct Connection {
        explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
        boost::asio::ip::tcp::socket socket;
        boost::beast::flat_buffer buffer;
        boost::beast::http::request<boost::beast::http::string_body> request;
        boost::beast::http::response<boost::beast::http::string_body> response;
    };
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
            if (error) return;
            auto connection = std::make_shared<Connection>(std::move(socket));
            boost::beast::http::async_read(
                connection->socket, connection->buffer, connection->request,
                [this, connection](boost::system::error_code failure, std::size_t) {
                    if (failure) return;
                    asked.push_back({std::string(connection->request.method_string()),
                                     std::string(connection->request.target()), connection->request.body()});
                    if (silent_) return held_.push_back(connection);
                    connection->response.result(status_);
                    connection->response.set(boost::beast::http::field::content_type, "application/json");
                    connection->response.body() = body_;
                    connection->response.prepare_payload();
                    boost::beast::http::async_write(connection->socket, connection->response,
                                                    [connection](boost::system::error_code, std::size_t) {});
                });
            accept();
        });
    }
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned status_;
    std::string body_;
    bool silent_;
    std::vector<std::shared_ptr<Connection>> held_;
};

TEST_F(ServiceTest, TheChatAsksItsModelAsBrisaneAndPassesTheReplyOrAnswers503) {
    Request question;
    question.method = "POST";
    question.target = "/v1/chat";
    question.bearer = AccountStore(settings.database).add();  // accounts are required here
    question.body = json{{"history", json::array()}, {"said", "Wie schütze ich mein WLAN?"}}.dump();
    const std::string reply = json{{"choices", {{{"message", {{"role", "assistant"}, {"content", "Mit WPA3."}}}}}}}.dump();
    struct Case {
        unsigned status;
        std::string body;
        bool silent;
        unsigned answer;
        std::string said;  // the reply, or the error sentence
    };
    const std::vector<Case> cases = {
        {200, reply, false, 200, "Mit WPA3."},
        {500, reply, false, 503, "brisane did not answer"},
        {200, "{\"choices\":[]}", false, 503, "brisane did not answer"},
        {200, "not json", false, 503, "brisane did not answer"},
        {200, "{\"choices\":[{\"message\":{\"content\":5}}]}", false, 503, "brisane did not answer"},
        // A model that never answers: 503 once the limit has passed, not after the 20 s default.
        {200, reply, true, 503, "brisane did not answer"},
    };
    for (const auto& entry : cases) {
        FakeModel model(io, entry.status, entry.body, entry.silent);
        settings.chat = ChatSettings{model.url(), "brisane-small", std::chrono::milliseconds(300)};
        Service service(io, settings);
        std::optional<Answer> chat;
        service.handle(question, [&](Answer answer) { chat = answer; });
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!chat && std::chrono::steady_clock::now() < give_up) io.run_one_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(chat) << entry.body;
        EXPECT_EQ(chat->status, entry.answer) << entry.body;
        if (entry.answer == 200) EXPECT_EQ(json::parse(chat->body), (json{{"reply", entry.said}}));
        else EXPECT_EQ(errorOf(*chat), entry.said) << entry.body;

        // What the model was asked: the question as it was said, after a system text naming Brisane.
        ASSERT_EQ(model.asked.size(), 1u);
        EXPECT_EQ(model.asked[0].method, "POST");
        EXPECT_EQ(model.asked[0].target, "/v1/chat/completions");
        const json asked = json::parse(model.asked[0].body, nullptr, false);
        ASSERT_TRUE(asked.is_object()) << model.asked[0].body;
        EXPECT_EQ(asked.value("model", ""), "brisane-small");
        ASSERT_TRUE(asked.contains("messages") && asked["messages"].is_array() && asked["messages"].size() == 2);
        EXPECT_EQ(asked["messages"][0]["role"], "system");
        EXPECT_NE(asked["messages"][0]["content"].get<std::string>().find("Brisane"), std::string::npos);
        EXPECT_EQ(asked["messages"][1], (json{{"role", "user"}, {"content", "Wie schütze ich mein WLAN?"}}));
        io.restart();
    }

    // Where accounts are required, a question without a known account is refused before the
    // model hears of it; where they are optional, it is asked.
    struct Asker {
        std::string bearer;
        bool required;
        unsigned answer;
        std::string sentence;
    };
    const std::vector<Asker> askers = {
        {"", true, 401, "sign in with your account key first"},
        {std::string(64, 'a'), true, 401, "this account key is not known here"},
        {"", false, 200, ""},
    };
    for (const auto& asker : askers) {
        FakeModel model(io, 200, reply);
        settings.chat = ChatSettings{model.url(), "", std::chrono::seconds(5)};
        settings.accountsRequired = asker.required;
        Service service(io, settings);
        Request anonymous = question;
        anonymous.bearer = asker.bearer;
        std::optional<Answer> chat;
        service.handle(anonymous, [&](Answer answer) { chat = answer; });
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!chat && std::chrono::steady_clock::now() < give_up) io.run_one_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(chat);
        EXPECT_EQ(chat->status, asker.answer) << asker.bearer;
        EXPECT_EQ(errorOf(*chat), asker.sentence);
        EXPECT_EQ(model.asked.size(), asker.answer == 200 ? 1u : 0u);
        io.restart();
    }
}

TEST_F(ServiceTest, AGrantNamesItsTunnelServerAndItsAccountsTagForThatExit) {
    settings.accountsRequired = false;
    settings.dailyGrants = 100;
    settings.anonymousGrantsBurst = 2;
    settings.anonymousGrantsPerHour = 1;
    Service service(io, settings);
    AccountStore accounts(settings.database);
    const std::string first = accounts.add(), second = accounts.add();
    const std::string homeServer = *publicKeyOf(newPrivateKey()), awayServer = *publicKeyOf(newPrivateKey());
    const auto now = std::chrono::steady_clock::now();
    service.setHealth(0, Service::Health::Up, now, 0, 10, homeServer);
    service.setHealth(1, Service::Health::Up, now, 0, 10, awayServer);
    auto claimsOf = [&](const std::string& bearer, const std::string& exit, const std::string& from) {
        Request request = grantRequest(bearer, exit);
        request.peer = boost::asio::ip::make_address(from);
        const Answer answer = service.grant(request);
        EXPECT_EQ(answer.status, 200u) << answer.body;
        if (answer.status != 200) return GrantClaims{};
        const Verified verified =
            verifyToken(json::parse(answer.body)["grant"].get<std::string>(), testKey(5).publicKey(), exit, utcToday());
        EXPECT_EQ(verified.problem, TokenProblem::None);
        return verified.claims;
    };
    const GrantClaims one = claimsOf(first, "home", "192.0.2.1");
    EXPECT_EQ(one.server, homeServer);
    EXPECT_EQ(claimsOf(first, "away", "192.0.2.1").server, awayServer);
    EXPECT_EQ(one.account.size(), 32u);
    EXPECT_EQ(claimsOf(first, "home", "192.0.2.9").account, one.account);  // the same account
    EXPECT_NE(claimsOf(second, "home", "192.0.2.1").account, one.account);
    EXPECT_NE(claimsOf(first, "away", "192.0.2.1").account, one.account);  // unlinkable across exits
    EXPECT_NE(one.id, claimsOf(first, "home", "192.0.2.1").id);
    EXPECT_TRUE(claimsOf("", "home", "192.0.2.1").account.empty());

    // Without an account, a source has its burst (one spent above), then waits; accounts do not.
    Request anonymous = grantRequest("", "home");
    anonymous.peer = boost::asio::ip::make_address("192.0.2.1");
    EXPECT_EQ(service.grant(anonymous).status, 200u);
    const Answer refused = service.grant(anonymous);
    EXPECT_EQ(refused.status, 429u);
    EXPECT_EQ(errorOf(refused), "too many grants were asked for from this address: try again later");
    EXPECT_EQ(claimsOf(first, "home", "192.0.2.1").server, homeServer);
    // Behind the trusted proxy, the client it forwards for is the source.
    anonymous.peer = boost::asio::ip::make_address("127.0.0.1");
    anonymous.forwardedFor = "192.0.2.1";
    EXPECT_EQ(service.grant(anonymous).status, 429u);
    anonymous.forwardedFor = "192.0.2.1, 192.0.2.50";
    EXPECT_EQ(service.grant(anonymous).status, 200u);
}

// The polls read each tunnel server's state and load from its health answer: the lighter by
// share of capacity (20 of 100) gets the grant over the one with fewer peers (9 of 10).
TEST_F(PoolTest, ThePollsReadEachServersLoad) {
    FakeModel heavy(io, 200, "{\"state\":\"up\",\"peers\":9,\"capacity\":10}");
    FakeModel light(io, 200, "{\"state\":\"up\",\"peers\":20,\"capacity\":100}");
    settings.exits[0].health = heavy.url();
    settings.exits[1].health = light.url();
    settings.exits[2].health = settings.exits[3].health = "http://127.0.0.1:1/health";  // nobody
    Service service(io, settings);
    service.startPolling();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((heavy.asked.empty() || light.asked.empty()) && std::chrono::steady_clock::now() < give_up)
        io.run_one_for(std::chrono::milliseconds(50));
    io.run_for(std::chrono::milliseconds(500));  // their answers read
    service.stopPolling();
    ASSERT_EQ(heavy.asked.size(), 1u);
    EXPECT_EQ(heavy.asked[0].method, "GET");
    const json exits = json::parse(service.exits().body)["exits"];
    EXPECT_EQ(exits[0]["state"], "up");
    EXPECT_EQ(exits[1]["state"], "down");
    EXPECT_EQ(grantedOn(service), 1);
}

}  // namespace
}  // namespace qm::server
