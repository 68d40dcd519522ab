/*
 * Runs one Client against a local test service and a FakeTunnel, and checks what it sent, what it
 * stored in the bead and what it asked of the tunnel. The one service answers both the grant
 * request and the requests to the tunnel's server, so a single log shows their order. Client and
 * test work on the same bead: a test can plant entries before a call and read them afterwards. The
 * day comes from a string the test changes, so a new day needs no waiting. Building another
 * ServiceFixture inside a test clears the log and the scripted answers that the fixture's own
 * service uses.
 */
#include "connection/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "keys/wireguard_keys.h"
#include "base/errors.h"
#include "state/app_folder.h"
#include "tests/connection/fake_tunnel.h"
#include "tests/support/pinned_file.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/service_fixture.h"

namespace qm {
namespace {

using test::FakeTunnel;
using test::readFile;
using Strings = std::vector<std::string>;
using nlohmann::json;

// The form signIn takes: the refusals tested below are the same length in capitals, one character
// short, one newline too long, empty, and with a letter beyond f.
const std::string kAccountKey(64, 'c');
const char kPrivateKey[] = "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=";

// Members are built in the order they are declared, and client comes last because it is given
// bead, tunnel and the service's address. Moving it up would hand it objects that do not exist
// yet.
struct ClientTest : ::testing::Test {
    test::ServiceFixture service;
    test::ScratchFolder scratch;
    // Declared after scratch, so appFolder() is asked only once the scratch folder exists.
    Bead bead{appFolder() / "bead"};
    FakeTunnel tunnel;
    std::string today = "2026-12-13";
    // The lambda reads today at each call instead of copying it, so assigning to today moves the
    // client to another day.
    Client client{bead, tunnel, service.baseUrl(), [this] { return today; }};

    // The file as it lies on disk, not the entries in memory; equal bytes before and after a call
    // show that a refused or needless change left the stored state alone.
    std::string beadBytes() const { return readFile(bead.path()); }

    // "METHOD path" of every request the service and the tunnel's server saw.
    Strings sent() const {
        Strings lines;
        for (const auto& request : service.requests())
            lines.push_back(request.method + " " + request.path);
        return lines;
    }

    // A place the tunnel's server handed out earlier, good until the given day; as the current
    // place, or ("old-place") as one kept for the running tunnel after another exit was chosen.
    void storePlace(const std::string& until, const std::string& grant = "old-grant",
                    const std::string& held = "place") {
        // The stored form is one value a line: address, server public key, DNS address, endpoint,
        // grant, last good day. No preshared key is given here, unlike a place from a real
        // exchange.
        bead.set(held,
                 "10.66.4.7/32\nkT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UA=\n10.66.0.53\n"
                 "de-1.tunnel.example:51820\n" +
                     grant + "\n" + until + "\n");
        // The address for releases goes under "peers" even when the place is held as "old-place";
        // the walk-away test relies on the release reaching /peers in both cases.
        bead.set("peers", service.url("/peers"));
    }
    // The key and its day belong together: connect keeps a stored key only while "key-made" is
    // today's date, so a test that wants no requests passes today.
    void storeKey(const std::string& made) {
        bead.set("wg-private", kPrivateKey);
        bead.set("key-made", made);
    }
};

TEST_F(ClientTest, FirstConnectMakesAKeyAndAPlace) {
    client.connect();
    // The grant must come first, because its answer names the address that the second request goes
    // to.
    EXPECT_EQ(sent(), (Strings{"POST /v1/vpn/grant", "POST /peers"}));
    const auto requests = service.requests();
    const auto key = bead.get("wg-private");
    ASSERT_TRUE(key);
    EXPECT_EQ(bead.get("key-made"), today);
    // Comparing the whole body shows that only the public key leaves the computer, and that no
    // exit is named when none was chosen.
    EXPECT_EQ(requests[0].body, R"({"key":")" + *publicKeyOf(*key) + R"("})");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);

    const auto place = readPlace(bead.get("place").value_or(""));
    ASSERT_TRUE(place);
    // The secret is the service's own result of the exchange. Equality shows both ends arrived at
    // the same preshared key, without which the tunnel could not come up.
    EXPECT_EQ(place->presharedKey, requests[1].secret);
    EXPECT_EQ(place->grant, "grant-1");
    EXPECT_EQ(bead.get("peers"), service.url("/peers"));
    ASSERT_EQ(tunnel.configurations.size(), 1u);
    EXPECT_NE(tunnel.configurations[0].find("PresharedKey = " + requests[1].secret + "\n"),
              std::string::npos);
    EXPECT_NE(tunnel.configurations[0].find("PrivateKey = " + std::string(key->view()) + "\n"), std::string::npos);
}

TEST_F(ClientTest, SameDayReusesThePlaceWithoutAWord) {
    client.connect();
    const auto before = service.requests().size();
    client.connect();
    EXPECT_EQ(service.requests().size(), before);
    ASSERT_EQ(tunnel.configurations.size(), 2u);
    // Equal text means the same key, preshared key and address were used again, not merely that no
    // request was made.
    EXPECT_EQ(tunnel.configurations[0], tunnel.configurations[1]);
}

// A key serves one UTC day. On the next day connect gives back the place made for the old key
// first, then makes a new key and asks for a new place.
TEST_F(ClientTest, NewUtcDayReleasesTheOldPlaceAndStartsAfresh) {
    client.connect();
    const auto oldKey = bead.get("wg-private");
    today = "2026-12-14";
    // The object itself is not used again; building it empties the log that sent() reads, so the
    // list below starts with the second connect.
    test::ServiceFixture fresh;  // forget the first day's requests
    client.connect();
    EXPECT_EQ(sent(), (Strings{"DELETE /peers", "POST /v1/vpn/grant", "POST /peers"}));
    const auto requests = service.requests();
    EXPECT_EQ(requests[0].body, R"({"grant":"grant-1"})");
    const auto newKey = bead.get("wg-private");
    ASSERT_TRUE(newKey && oldKey);
    EXPECT_NE(*newKey, *oldKey);
    EXPECT_EQ(bead.get("key-made"), "2026-12-14");
    // The grant must be asked for with the new key: a place granted to the old one would not match
    // the configuration.
    EXPECT_NE(requests[1].body.find(*publicKeyOf(*newKey)), std::string::npos);
}

// The last day counts as good. With today at 2026-12-13, a place until 2026-12-13 is used without
// a request, while one until 2026-12-12 is replaced.
TEST_F(ClientTest, PlaceIsReusedThroughItsLastDayAndReplacedAfterWithoutRelease) {
    storeKey(today);
    storePlace(today);
    client.connect();
    EXPECT_TRUE(sent().empty());

    storePlace("2026-12-12");
    client.connect();
    // No DELETE comes first: a place past its last day is simply replaced, unlike one dropped
    // while it is still good.
    EXPECT_EQ(sent(), (Strings{"POST /v1/vpn/grant", "POST /peers"}));
    EXPECT_EQ(readPlace(*bead.get("place"))->grant, "grant-1");
}

TEST_F(ClientTest, GrantCarriesTheAccountAndTheExit) {
    client.signIn(kAccountKey);
    client.choose("de");
    client.connect();
    const auto grant = service.requests().at(0);
    EXPECT_EQ(grant.header("Authorization"), "Bearer " + kAccountKey);
    // The first 20 characters end at the quote that opens the key's value. The key after it is
    // fresh in each run, so it cannot be compared with a fixed text.
    EXPECT_EQ(grant.body.substr(0, 20), R"({"exit":"de","key":")");
}

// Each row breaks one step of a connect: the first two the grant, the last two the exchange with
// the tunnel's server. NotYet is kept apart from Refused so that a caller can tell waiting from a
// refusal.
TEST_F(ClientTest, FailuresStoreNoPlace) {
    const struct {
        const char* what;
        std::string path;
        int status;
        nlohmann::json answer;
        bool notYet;
        std::string sentence;
    } cases[] = {
        {"grant not yet", "/v1/vpn/grant", 404, nlohmann::json::object(), true, "not yet"},
        {"grant refused",
         "/v1/vpn/grant",
         403,
         {{"error", "this account has ended"}},
         false,
         "this account has ended"},
        {"server full", "/peers", 503, nlohmann::json::object(), false,
         "the tunnel's server is full"},
        {"unusable address",
         "/peers",
         200,
         {{"address", "10.66.1.2/24"},
          {"server_public_key", "kT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UA="},
          {"dns", "10.66.4.1"}},
         false,
         "the tunnel's server answered something we will not use"},
    };
    for (const auto& c : cases) {
        // A new fixture per row drops the previous row's scripted answer; otherwise the refused
        // grant would keep the later rows from reaching /peers.
        test::ServiceFixture scripted;
        // Starts the row without a key, so the checks below see the key made by this connect and
        // not one left by the row before.
        bead.wipe();
        scripted.answerJson(c.path, c.status, c.answer);
        try {
            client.connect();
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const servers::NotYet& error) {
            EXPECT_TRUE(c.notYet) << c.what;
            EXPECT_EQ(error.what(), c.sentence);
        } catch (const servers::Refused& error) {
            EXPECT_FALSE(c.notYet) << c.what;
            EXPECT_EQ(error.what(), c.sentence) << c.what;
        }
        // The day's key survives; no place, no peers.
        EXPECT_TRUE(bead.get("wg-private")) << c.what;
        // The key is stored before the grant is asked for, so another try on the same day can use
        // it again.
        EXPECT_EQ(bead.get("key-made"), today) << c.what;
        EXPECT_EQ(bead.get("place"), std::nullopt) << c.what;
        EXPECT_EQ(bead.get("peers"), std::nullopt) << c.what;
    }
    // The tunnel is touched only once a usable place is in hand; none of the failures above got
    // that far.
    EXPECT_TRUE(tunnel.calls.empty());
}

TEST_F(ClientTest, DamagedKeyIsRefusedBeforeAnythingIsSent) {
    bead.set("wg-private", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==");  // 31 bytes
    // With today's date the client means to use this key again. An older date would make it create
    // a new one, and the damage would go unseen.
    bead.set("key-made", today);
    try {
        client.connect();
        FAIL() << "no error";
    } catch (const servers::Refused& refused) {
        EXPECT_STREQ(refused.what(),
                     "the key on this computer is damaged; walk away and connect again");
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(tunnel.calls.empty());
}

// A tunnel that is not WireGuard gets its up with an empty configuration, and the service is not
// contacted at all.
TEST_F(ClientTest, BuiltInTunnelNeedsNoKeyNoGrant) {
    tunnel.wireGuard = false;
    client.connect();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(tunnel.configurations, Strings{""});
    // No key and no place: only that the tunnel was left on.
    Strings kept;
    // A second Bead on the same path reads what was written to the file, not what the first one
    // holds in memory.
    const Bead stored(bead.path());
    for (const auto& [key, value] : stored.entries()) kept.push_back(key);
    EXPECT_EQ(kept, Strings{"tunnel-on"});
}

TEST_F(ClientTest, AFailedUpKeepsThePlaceAndPassesTheErrorOn) {
    // A key of today and a place still good let connect go straight to the tunnel, so the only
    // thing that can fail here is the up.
    storeKey(today);
    storePlace("2099-01-01");
    const auto place = bead.get("place");
    tunnel.failUpWith = "The administrator prompt was declined.";
    try {
        client.connect();
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The administrator prompt was declined.");
    }
    EXPECT_EQ(bead.get("place"), place);
    client.disconnect();
    // The failed up is in the list too, and disconnect still asks for a down after it.
    EXPECT_EQ(tunnel.calls, (Strings{"up", "down"}));
}

// The configuration reaches the tunnel only as a SecretText, which zeroes itself when connect
// ends, returned or thrown (its own tests show the zeroing).
static_assert(std::is_same_v<decltype(&Tunnel::up), void (Tunnel::*)(const SecretText&)>);

TEST_F(ClientTest, SignInTakesOnlyAnAccountKeyAndDropsThePlaceSilently) {
    storePlace("2099-01-01");
    const std::string before = beadBytes();
    // Each text misses the form in one way: capitals, 63 characters, a trailing newline, nothing
    // at all, and a letter that is no hexadecimal digit.
    for (const std::string& refused : {std::string(64, 'C'), std::string(63, 'c'),
                                       kAccountKey + "\n", std::string(), std::string(64, 'g')}) {
        EXPECT_FALSE(client.signIn(refused)) << refused;
        EXPECT_EQ(beadBytes(), before);
    }
    EXPECT_FALSE(client.signedIn());

    EXPECT_TRUE(client.signIn(kAccountKey));
    EXPECT_TRUE(client.signedIn());
    // The place was not granted under this account, so it may not be used for it. Only the place
    // goes: the peers address stays, and no DELETE is sent.
    EXPECT_EQ(bead.get("place"), std::nullopt);
    EXPECT_TRUE(bead.get("peers"));
    EXPECT_TRUE(sent().empty());
}

// Any stored value but the single character 1 reads as off, including "true" and "11". Switching
// off removes the entry and does not write a 0.
TEST_F(ClientTest, StrictIsExactlyTheByteOne) {
    const struct {
        const char* stored;
        bool strict;
    } cases[] = {{"1", true}, {"true", false}, {"11", false}, {"", false}, {"0", false}};
    for (const auto& c : cases) {
        bead.set("strict", c.stored);
        EXPECT_EQ(client.strict(), c.strict) << c.stored;
    }
    client.setStrict(true);
    EXPECT_EQ(bead.get("strict"), "1");
    client.setStrict(false);
    EXPECT_EQ(bead.get("strict"), std::nullopt);
    const std::string before = beadBytes();
    client.setStrict(false);  // already off: nothing written
    EXPECT_EQ(beadBytes(), before);
}

// The switch travels with every up of a tunnel that offers it, and never changes the
// configuration text; turned while the tunnel is on, the block changes first, and a block that
// will not change leaves the switch as it was.
TEST_F(ClientTest, TheLocalNetworkSwitchGoesWithEveryUpAndMovesOnlyOnceTheBlockDid) {
    client.setLocalNetwork(true);
    EXPECT_FALSE(client.localNetwork()) << "kept by a tunnel that cannot let it through";
    EXPECT_EQ(bead.get("local-network"), std::nullopt);
    bead.set("local-network", "1");  // from a computer whose tunnel could
    EXPECT_FALSE(client.localNetwork());
    client.connect();
    // The stored 1 is passed over because this tunnel does not offer the switch, so the up is told
    // false.
    EXPECT_EQ(tunnel.upsLettingLocal, std::vector<bool>{false});

    tunnel.offersLocal = true;
    // The connect above left the tunnel on. Marking it off lets the next change go to the bead
    // alone, without asking the block to move.
    tunnel.upNow = false;
    client.setLocalNetwork(false);
    EXPECT_EQ(bead.get("local-network"), std::nullopt);
    client.connect();
    client.setLocalNetwork(true);
    EXPECT_EQ(tunnel.localAsked, std::vector<bool>{true}) << "a tunnel that is on changes at once";
    EXPECT_EQ(bead.get("local-network"), "1");
    client.connect();
    client.renew();
    // In order: the connect whose tunnel lacked the switch, the connect after it was cleared, the
    // connect after it was set, and the renewal.
    EXPECT_EQ(tunnel.upsLettingLocal, (std::vector<bool>{false, false, true, true}));
    ASSERT_EQ(tunnel.configurations.size(), 4u);
    // Only these two can be compared: both come from the same key and place, while the fourth
    // configuration belongs to the renewal's new ones.
    EXPECT_EQ(tunnel.configurations[2], tunnel.configurations[1]) << "the text changed with the switch";

    tunnel.failLocalWith = "The kill switch could not be changed.";
    // The block is asked first and the bead written after, so when the block throws the stored
    // switch still tells what is in force.
    EXPECT_EQ(test::errorOf([&] { client.setLocalNetwork(false); }),
              "The kill switch could not be changed.");
    EXPECT_TRUE(client.localNetwork());
    tunnel.upNow = false;  // off, the switch is only kept
    client.setLocalNetwork(false);
    EXPECT_FALSE(client.localNetwork());
    // Two asks in all: the true that worked and the false that threw. The last change, made with
    // the tunnel off, added none.
    EXPECT_EQ(tunnel.localAsked.size(), 2u);
}

// No tunnel is up here, so the place can be given back at once when the exit changes. Choosing the
// same exit again, or a name of the wrong form, must leave both the bead and the server alone.
TEST_F(ClientTest, ChoosingAnotherExitReleasesThePlaceOnce) {
    client.choose("de");
    storePlace("2099-01-01", "grant-de");
    const std::string before = beadBytes();
    for (const std::string& ignored : {std::string("de"), std::string("de_1"), std::string("DE"),
                                       std::string(17, 'a'), std::string()}) {
        client.choose(ignored);
        EXPECT_EQ(beadBytes(), before) << ignored;
    }
    EXPECT_TRUE(sent().empty());

    client.choose("nl");
    EXPECT_EQ(sent(), Strings{"DELETE /peers"});
    EXPECT_EQ(service.requests()[0].body, R"({"grant":"grant-de"})");
    EXPECT_EQ(client.exit(), "nl");
    EXPECT_EQ(bead.get("place"), std::nullopt);
}

TEST_F(ClientTest, ChoosingWhileConnectedKeepsThePlaceUntilTheNextConnect) {
    client.choose("de");
    client.connect();
    test::ServiceFixture fresh;  // forget the first connect's requests
    client.choose("nl");
    // The second choice finds no current place, since the first already set it aside. It must not
    // overwrite the kept one, or grant-1 could not be given back.
    client.choose("fr");
    EXPECT_TRUE(sent().empty());  // the running tunnel still uses grant-1
    EXPECT_EQ(bead.get("place"), std::nullopt);
    EXPECT_EQ(client.exit(), "fr");

    client.disconnect();
    client.connect();
    EXPECT_EQ(sent(), (Strings{"DELETE /peers", "POST /v1/vpn/grant", "POST /peers"}));
    const auto requests = service.requests();
    EXPECT_EQ(requests[0].body, R"({"grant":"grant-1"})");
    EXPECT_EQ(requests[1].body.substr(0, 20), R"({"exit":"fr","key":")");
    EXPECT_EQ(bead.get("old-place"), std::nullopt);
}

// The order matters: new grant, new exchange, tunnel up, and only then the release. Giving the old
// place back earlier would cut off the tunnel that is still running on it.
TEST_F(ClientTest, RenewingSwapsTheTunnelFirstThenGivesTheOldPlaceBackToItsOwnServer) {
    client.connect();
    const auto oldKey = bead.get("wg-private");
    test::ServiceFixture fresh;
    // The service now sends this computer to another tunnel server of the exit.
    service.answerJson("/v1/vpn/grant", 200,
                       {{"grant", "grant-2"}, {"until", "2099-12-31"},
                        {"endpoint", "127.0.0.1:51820"}, {"peers", service.url("/peers?second")}});
    std::size_t sentBeforeUp = 0;
    // Counts the requests at the moment of the up. Two means the grant and the exchange were done
    // and the DELETE had not been sent.
    tunnel.onUp = [&] { sentBeforeUp = service.requests().size(); };
    client.renew();
    // The query tells the two servers apart within one fixture: the DELETE without "?second" went
    // to the address stored with the old place, not to the new one.
    EXPECT_EQ(sent(), (Strings{"POST /v1/vpn/grant", "POST /peers?second", "DELETE /peers"}));
    EXPECT_EQ(sentBeforeUp, 2u) << "the old place must carry until the new tunnel runs";
    EXPECT_EQ(service.requests()[2].body, R"({"grant":"grant-1"})");
    const auto newKey = bead.get("wg-private");
    ASSERT_TRUE(newKey && oldKey);
    EXPECT_NE(*newKey, *oldKey);
    EXPECT_NE(service.requests()[0].body.find(*publicKeyOf(*newKey)), std::string::npos);
    EXPECT_EQ(readPlace(*bead.get("place"))->grant, "grant-2");
    EXPECT_EQ(bead.get("peers"), service.url("/peers?second"));
    EXPECT_EQ(bead.get("old-place"), std::nullopt);
    EXPECT_EQ(bead.get("old-peers"), std::nullopt);
}

TEST_F(ClientTest, ARenewalThatFailsLeavesTheRunningTunnelAndGivesItsPlaceBackLater) {
    client.connect();
    test::ServiceFixture fresh;
    service.answer("/v1/vpn/grant", 503, R"({"error":"every server is full"})");
    EXPECT_ANY_THROW(client.renew());
    EXPECT_EQ(tunnel.calls, Strings{"up"}) << "the running tunnel is left alone";
    EXPECT_EQ(sent(), Strings{"POST /v1/vpn/grant"});

    // Also clears the scripted 503, so this renewal can succeed.
    test::ServiceFixture again;
    client.renew();
    EXPECT_EQ(sent(), (Strings{"POST /v1/vpn/grant", "POST /peers", "DELETE /peers"}));
    // The failed renewal did not lose the running place: grant-1 is still known and is released
    // now.
    EXPECT_EQ(service.requests()[2].body, R"({"grant":"grant-1"})");
}

// A standby place, granted elsewhere while the tunnel carries: a renewal moves onto it before it
// sends anything (a tunnel whose server is gone carries no request), keeps the key, and only
// then gives the running place back to its own server.
TEST_F(ClientTest, AStandbyIsAskedForElsewhereAndARenewalMovesOntoItBeforeAnyRequest) {
    client.connect();
    const auto running = readPlace(*bead.get("place"));
    const auto key = bead.get("wg-private");
    ASSERT_TRUE(running && key);
    test::ServiceFixture fresh;
    service.answerJson("/v1/vpn/grant", 200,
                       {{"grant", "grant-standby"}, {"until", "2099-12-31"},
                        {"endpoint", "127.0.0.2:51820"}, {"peers", service.url("/peers?standby")}});
    EXPECT_TRUE(client.holdStandby());
    EXPECT_EQ(sent(), (Strings{"POST /v1/vpn/grant", "POST /peers?standby"}));
    const json asked = json::parse(service.requests()[0].body);
    EXPECT_EQ(asked["elsewhere"], running->serverPublicKey) << "a standby on the same server is no standby";
    EXPECT_EQ(asked["key"], *publicKeyOf(*key)) << "the running key: the standby is ready for it";
    EXPECT_TRUE(client.holdStandby());
    EXPECT_EQ(service.requests().size(), 2u) << "a standby held is not asked for again";

    test::ServiceFixture again;
    // Starts at a value the test does not expect, so an up that never came could not pass for zero
    // requests.
    std::size_t sentBeforeUp = 9;
    tunnel.onUp = [&] { sentBeforeUp = service.requests().size(); };
    client.renew();
    EXPECT_EQ(sentBeforeUp, 0u);
    EXPECT_EQ(sent(), Strings{"DELETE /peers"});
    EXPECT_EQ(service.requests()[0].body, R"({"grant":"grant-1"})");
    const auto moved = readPlace(*bead.get("place"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->grant, "grant-standby");
    EXPECT_EQ(moved->endpoint, "127.0.0.2:51820");
    EXPECT_NE(tunnel.configurations.back().find("Endpoint = 127.0.0.2:51820"), std::string::npos);
    EXPECT_EQ(bead.get("peers"), service.url("/peers?standby"));
    // The standby was granted for the running key, so moving onto it must keep that key; a new one
    // would be unknown to the standby's server.
    EXPECT_EQ(bead.get("wg-private"), key);
    EXPECT_EQ(bead.get("standby-place"), std::nullopt);
    EXPECT_EQ(bead.get("old-place"), std::nullopt);

    // The next renewal has no standby: a new key and a new place, as before.
    test::ServiceFixture last;
    client.renew();
    // The running place is now the former standby, so its release goes to the standby's address.
    EXPECT_EQ(sent(), (Strings{"POST /v1/vpn/grant", "POST /peers", "DELETE /peers?standby"}));
    EXPECT_NE(bead.get("wg-private"), key);
}

// Whatever drops the running place drops the standby too, given back to its own server; a service
// with no other server up (404) leaves none.
TEST_F(ClientTest, AStandbyGoesBackWithItsPlaceAndIsNotKeptWhenNoneIsGiven) {
    const struct {
        const char* what;
        std::function<void(ClientTest&)> step;
    } cases[] = {
        {"sign in", [](ClientTest& t) { t.client.signIn(kAccountKey); }},
        {"another exit chosen while on", [](ClientTest& t) { t.client.choose("nl"); }},
        {"release", [](ClientTest& t) { t.client.releasePlace(); }},
        {"walk away", [](ClientTest& t) { t.client.walkAway(); }},
        {"the day's renewal", [](ClientTest& t) { t.today = "2026-12-14", t.client.renew(); }},
        {"a new day's connect", [](ClientTest& t) { t.today = "2026-12-15", t.client.connect(); }},
    };
    for (const auto& c : cases) {
        bead.wipe();
        // The last two rows move the day on, so it is put back before each connect.
        today = "2026-12-13";
        test::ServiceFixture fresh;
        client.connect();
        // Scripted only after connect, so the running place comes from the usual grant and the
        // standby alone gets this answer.
        service.answerJson("/v1/vpn/grant", 200,
                           {{"grant", "grant-standby"}, {"until", "2099-12-31"},
                            {"endpoint", "127.0.0.2:51820"}, {"peers", service.url("/peers?standby")}});
        ASSERT_TRUE(client.holdStandby()) << c.what;
        test::ServiceFixture again;
        c.step(*this);
        const auto requests = service.requests();
        // Some steps release the running place or ask for a new one as well, so the test looks for
        // the standby's own DELETE wherever it stands in the log.
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) {
            return r.method == "DELETE" && r.path == "/peers?standby" && r.body == R"({"grant":"grant-standby"})";
        })) << c.what;
        EXPECT_EQ(bead.get("standby-place"), std::nullopt) << c.what;
    }

    bead.wipe();
    test::ServiceFixture none;
    client.connect();
    service.answer("/v1/vpn/grant", 404, R"({"error":"no other tunnel server of this exit is up"})");
    // A 404 here is an ordinary answer and gives false, where the same status on a connect's grant
    // is thrown as NotYet.
    EXPECT_FALSE(client.holdStandby());
    EXPECT_EQ(bead.get("standby-place"), std::nullopt);
    client.disconnect();
    EXPECT_FALSE(client.holdStandby()) << "nothing is asked for a tunnel that holds no place of today";
}

TEST_F(ClientTest, APlaceKeptForTheRunningTunnelGoesWhenWalkingAway) {
    client.connect();
    test::ServiceFixture fresh;
    client.choose("nl");
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(client.walkAway());
    // The choice emptied "place", so this release can only come from the place kept for the
    // running tunnel.
    EXPECT_EQ(sent(), Strings{"DELETE /peers"});
    EXPECT_EQ(service.requests()[0].body, R"({"grant":"grant-1"})");
    EXPECT_FALSE(std::filesystem::exists(bead.path()));
}

// What a start at login reads: on from a connect that put the tunnel up until the person's
// disconnect took it down, kept in the bead across runs.
TEST_F(ClientTest, TheTunnelIsMeantOnFromAConnectUntilADisconnect) {
    tunnel.wireGuard = false;  // put up without a service to ask
    EXPECT_FALSE(client.tunnelMeantOn());
    tunnel.failUpWith = "The administrator prompt was declined.";
    EXPECT_THROW(client.connect(), std::runtime_error);
    EXPECT_FALSE(client.tunnelMeantOn()) << "a connect that failed";

    tunnel.failUpWith = nullptr;
    client.connect();
    EXPECT_TRUE(client.tunnelMeantOn());
    // A new Client on the same bead gives the same answer, so the mark lives in the bead and not
    // in the client.
    EXPECT_TRUE(Client(bead, tunnel, service.baseUrl()).tunnelMeantOn());
    EXPECT_TRUE(Bead(bead.path()).get("tunnel-on") == "1") << "in the file, for the next run";

    client.disconnect();
    EXPECT_FALSE(client.tunnelMeantOn());
    EXPECT_FALSE(Bead(bead.path()).get("tunnel-on"));

    client.connect();
    // Walking away without a disconnect first must clear the mark too, or the next login would put
    // the tunnel up again.
    client.walkAway();
    EXPECT_FALSE(client.tunnelMeantOn());
}

TEST_F(ClientTest, WalkAwayThatCannotDeleteTheBeadSaysSo) {
    client.signIn(kAccountKey);
    // The result joins the error text and signedIn() while the file still cannot be deleted. The 0
    // shows that the account key is gone even though the file is not.
    const auto answer = test::whilePinned(bead.path(), [&] {
        const std::string error = test::errorOf([&] { client.walkAway(); });
        return error + "|" + std::to_string(client.signedIn());
    });
    if (!answer) GTEST_SKIP() << "no file can be pinned here";
    EXPECT_EQ(*answer, "could not delete bead|0");
}

TEST_F(ClientTest, WalkAwayReleasesAndWipesWhateverTheTunnelSays) {
    client.signIn(kAccountKey);
    client.setStrict(true);
    tunnel.offersLocal = true;
    client.setLocalNetwork(true);
    client.choose("de");
    storeKey(today);
    storePlace("2099-01-01", "grant-away");
    // Forgetting the tunnel fails, yet the release must still be sent and the bead deleted. The
    // result stays true, because it speaks only of the server.
    tunnel.failForgetWith = "WireGuard did not answer.";
    EXPECT_TRUE(client.walkAway());
    EXPECT_EQ(tunnel.calls, Strings{"forget"});
    EXPECT_EQ(sent(), Strings{"DELETE /peers"});
    EXPECT_EQ(service.requests()[0].body, R"({"grant":"grant-away"})");
    EXPECT_FALSE(std::filesystem::exists(bead.path()));
    EXPECT_TRUE(bead.entries().empty());
    EXPECT_FALSE(client.signedIn());
    EXPECT_FALSE(client.strict());
    EXPECT_FALSE(client.localNetwork());
    EXPECT_EQ(client.exit(), "");
}

TEST_F(ClientTest, WalkAwayWithoutPeersSendsNothing) {
    storePlace("2099-01-01");
    // Without this address the client does not know where to send the release, so it can only
    // report false and delete the bead.
    bead.erase("peers");
    EXPECT_FALSE(client.walkAway()) << "a place was held and its server was never told";
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(std::filesystem::exists(bead.path()));
}

// Walking away says the server was told only when it took every release, of the current place
// and of one kept for the running tunnel alike; the bead goes anyway.
TEST_F(ClientTest, WalkAwaySaysWhetherTheServerTookTheRelease) {
    EXPECT_TRUE(client.walkAway()) << "nothing was held";
    const struct {
        const char* key;
        const char* what;
    } places[] = {{"place", "the current place"}, {"old-place", "the place kept for the running tunnel"}};
    for (const auto& held : places) {
        // 0 is no HTTP status but stands for a connection closed without an answer. A 404 counts
        // as not taken, just like a 500.
        for (const int status : {500, 404, 0}) {
            test::ServiceFixture scripted;
            // The walk-away of the round before deleted the bead, so each round stores its place
            // anew, under "place" or "old-place".
            storePlace("2099-01-01", "grant-" + std::to_string(status), held.key);
            if (status == 0) {
                scripted.closeConnection("/peers");
            } else {
                scripted.answer("/peers", status, R"({"error":"no"})");
            }
            EXPECT_FALSE(client.walkAway())
                << "walking away said nothing is left on the server, though the release of "
                << held.what << " was answered " << (status == 0 ? "with a dropped connection" : std::to_string(status));
            EXPECT_EQ(sent(), Strings{"DELETE /peers"}) << held.what << ", " << status;
            EXPECT_FALSE(std::filesystem::exists(bead.path())) << held.what << ", " << status;
        }
    }
}

std::string strftimeToday() {
    char text[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(text, sizeof text, "%Y-%m-%d", std::gmtime(&now));
    return text;
}

TEST(UtcToday, IsTodaysDateInUtc) {
    const std::string before = strftimeToday();
    const std::string today = utcToday();
    const std::string after = strftimeToday();  // the day may turn between the calls
    // If midnight UTC falls between the calls, before and after differ and either date is right.
    EXPECT_TRUE(today == before || today == after) << today;
}

}  // namespace
}  // namespace qm
