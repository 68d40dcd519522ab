// A tunnel server's places: each belongs to the grant that made it, an account holds a bounded
// number, grants without an account are counted by source, and a preshared key that is replaced
// or released leaves no copy in the store's files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/ip/address.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "keys/base64.h"
#include "tests/server/exit_fixture.h"
#include "tests/support/scratch_folder.h"

namespace qm::server {
namespace {

using Place = ExitTest;

TEST_F(Place, BelongsToTheGrantThatMadeItOrALaterGrantOfItsAccount) {
    settings.maxPeers = 10;
    Exit exit(settings, table, serverKey);
    const std::string mine = *publicKeyOf(newPrivateKey());
    const std::string shared = *publicKeyOf(newPrivateKey());
    const std::string otherServer = *publicKeyOf(newPrivateKey());
    const std::string taken = "this key already has a place here that another grant made";
    enum Kind { Exchange, Release };
    struct Step {
        Kind kind;
        std::string grant;
        unsigned status;
        std::string sentence;
        std::string holder;  // the grant whose preshared key the peer holds after the step; "" gone
        std::string today = kToday;
    };
    const std::string a = grantFor(mine, "home", kToday, "a");
    const std::string c = grantFor(shared, "home", kToday, "c", "acct1");
    const std::vector<std::pair<std::string, std::vector<Step>>> stories = {
        {mine,
         {
             {Exchange, a, 200, "", "a"},
             {Exchange, a, 200, "", "a again"},  // a retry after a lost answer: same place, new key
             {Exchange, grantFor(mine, "home", kToday, "b"), 409, taken, "a again"},
             {Exchange, grantFor(mine, "home", kToday, "b", "acct9"), 409, taken, "a again"},
             {Release, grantFor(mine, "home", kToday, "b"), 200, "", "a again"},
             {Release, signing.sign({"home", mine, kToday, "a", "", otherServer}), 200, "", "a again"},
             // Its own grant releases it, the day after too.
             {Release, a, 200, "", "", "2026-12-16"},
         }},
        {shared,
         {
             {Exchange, c, 200, "", "c"},
             // The same account's later grant takes its place again (a device that lost its
             // answer and asked anew); the earlier grant then owns nothing.
             {Exchange, grantFor(shared, "home", kToday, "d", "acct1"), 200, "", "d"},
             {Release, c, 200, "", "d"},
             {Exchange, grantFor(shared, "home", kToday, "e", "acct2"), 409, taken, "d"},
             {Exchange, grantFor(shared, "home", kToday, "f"), 409, taken, "d"},
             {Release, grantFor(shared, "home", kToday, "d", "acct1"), 200, "", ""},
         }},
    };
    for (const auto& [key, steps] : stories) {
        std::map<std::string, std::string> secrets;  // holder -> the preshared key it was given
        std::optional<std::string> address;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            const std::string where = key.substr(0, 6) + " step " + std::to_string(i);
            if (step.kind == Release) {
                EXPECT_EQ(exit.release(json{{"grant", step.grant}}.dump(), step.today).status, 200u) << where;
            } else {
                const Answer answer = exit.exchange(body(step.grant, kem()), step.today);
                EXPECT_EQ(answer.status, step.status) << where << ": " << answer.body;
                EXPECT_EQ(errorOf(answer), step.sentence) << where;
                if (answer.status == 200) {
                    const std::string given = json::parse(answer.body)["address"];
                    if (address) EXPECT_EQ(given, *address) << where << ": the place moved";
                    address = given;
                    secrets[step.holder] = table.peers.at(key).first;
                }
            }
            if (step.holder.empty()) {
                EXPECT_EQ(table.peers.count(key), 0u) << where << ": the place is still there";
            } else {
                ASSERT_EQ(table.peers.count(key), 1u) << where << ": the place is gone";
                EXPECT_EQ(table.peers.at(key).first, secrets.at(step.holder)) << where << ": the key was replaced";
            }
        }
    }
    EXPECT_EQ(exit.peers(), 0u);
}

// A place an older version stored has no owner: it goes on as it was, and no grant can take or
// release it; like any place past its day, it goes at its bound.
TEST_F(Place, AnOlderStoresPlacesKeepGoingAndNoGrantTakesThem) {
    const std::string key = *publicKeyOf(newPrivateKey());
    const std::string psk = base64Encode(std::string(32, 'p'));
    std::filesystem::create_directories(settings.state);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((settings.state / "peers.db").c_str(), &db), SQLITE_OK);
        const std::string sql =
            "PRAGMA journal_mode=WAL; CREATE TABLE peers (key TEXT PRIMARY KEY, address TEXT NOT NULL UNIQUE, "
            "psk TEXT NOT NULL, until TEXT NOT NULL); INSERT INTO peers VALUES ('" + key + "', '10.66.0.9', '" + psk +
            "', '" + kToday + "');";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    for (int start = 0; start < 2; ++start) {  // and again once the store has been brought up to date
        RecordingTable restored;
        Exit exit(settings, restored, serverKey);
        exit.restore(kToday);
        ASSERT_EQ(restored.peers.count(key), 1u) << "start " << start;
        EXPECT_EQ(restored.peers[key], std::make_pair(psk, std::string("10.66.0.9")));
        for (const std::string account : {"", "acct1"}) {
            const Answer answer = exit.exchange(body(grantFor(key, "home", kToday, "new", account), kem()), kToday);
            EXPECT_EQ(answer.status, 409u) << account;
            EXPECT_EQ(exit.release(json{{"grant", grantFor(key, "home", kToday, "", account)}}.dump(), kToday).status,
                      200u);
        }
        EXPECT_EQ(restored.peers[key].first, psk);
    }
    // The day after, it may still be in use; the day after that it is past its bound.
    RecordingTable nextDay;
    Exit exit(settings, nextDay, serverKey);
    exit.restore("2026-12-15");
    EXPECT_EQ(nextDay.peers.count(key), 1u);
    RecordingTable dayAfter;
    Exit later(settings, dayAfter, serverKey);
    later.restore("2026-12-16");
    EXPECT_TRUE(dayAfter.peers.empty());
}

TEST_F(Place, AnAccountHoldsAtMostItsShareAndAnonymousGrantsAreCountedBySource) {
    settings.maxPeers = 20;
    settings.placesPerAccount = 2;
    settings.anonymousExchangesBurst = 2;
    settings.anonymousExchangesPerHour = 1;
    Exit exit(settings, table, serverKey);
    const auto one = boost::asio::ip::make_address("192.0.2.1");
    const auto two = boost::asio::ip::make_address("192.0.2.2");
    const std::string share = "this account holds all the places it may have on this tunnel server (2): walk "
                              "away on a device you no longer use";
    const std::string busy = "too many places were asked for from this address: try again later";
    std::vector<std::string> keys;
    for (int i = 0; i < 8; ++i) keys.push_back(*publicKeyOf(newPrivateKey()));
    struct Step {
        std::string key, id, account;
        boost::asio::ip::address from;
        unsigned status;
        std::string sentence;
    };
    const std::vector<Step> steps = {
        {keys[0], "0", "acct1", one, 200, ""},
        {keys[1], "1", "acct1", one, 200, ""},
        {keys[2], "2", "acct1", one, 429, share},
        {keys[1], "1", "acct1", one, 200, ""},  // a place it holds is no new place
        {keys[2], "2", "acct2", one, 200, ""},  // another account has its own share
        // Without an account: two at once from a source, then one an hour; other sources apart.
        {keys[3], "3", "", one, 200, ""},
        {keys[4], "4", "", one, 200, ""},
        {keys[5], "5", "", one, 429, busy},
        {keys[5], "5", "", two, 200, ""},
        {keys[6], "6", "acct3", one, 200, ""},  // accounts are not counted by source
        {keys[7], "7", "", boost::asio::ip::make_address("::ffff:192.0.2.1"), 429, busy},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const Answer answer =
            exit.exchange(body(grantFor(step.key, "home", kToday, step.id, step.account), kem()), kToday, step.from);
        EXPECT_EQ(answer.status, step.status) << "step " << i << ": " << answer.body;
        EXPECT_EQ(errorOf(answer), step.sentence) << "step " << i;
    }
    // A released place makes room in the account's share.
    exit.release(json{{"grant", grantFor(keys[0], "home", kToday, "0", "acct1")}}.dump(), kToday);
    EXPECT_EQ(exit.exchange(body(grantFor(keys[7], "home", kToday, "8", "acct1"), kem()), kToday, one).status, 200u);
}

// Every byte of every file in the folder, for what must not be there.
bool anyFileHolds(const std::filesystem::path& folder, const std::string& bytes) {
    if (bytes.empty()) return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && test::readFile(entry.path()).find(bytes) != std::string::npos) return true;
    return false;
}

std::string raw(const std::string& base64) {
    const auto bytes = base64Decode(base64);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST_F(Place, AReplacedOrReleasedPresharedKeyLeavesNoCopyInTheStoresFiles) {
    Exit exit(settings, table, serverKey);
    const std::string key = *publicKeyOf(newPrivateKey());
    const std::string grant = grantFor(key);
    std::vector<std::string> given;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(exit.exchange(body(grant, kem()), kToday).status, 200u);
        given.push_back(table.peers.at(key).first);
        ASSERT_EQ(raw(given.back()).size(), 32u);
    }
    // The one in use is kept (a restart puts it back); the one it replaced is nowhere.
    EXPECT_TRUE(anyFileHolds(settings.state, given[1]));
    EXPECT_FALSE(anyFileHolds(settings.state, given[0]));
    EXPECT_FALSE(anyFileHolds(settings.state, raw(given[0])));
    exit.release(json{{"grant", grant}}.dump(), kToday);
    for (const auto& psk : given) {
        EXPECT_FALSE(anyFileHolds(settings.state, psk)) << "a released preshared key is still in the store's files";
        EXPECT_FALSE(anyFileHolds(settings.state, raw(psk)));
    }
}

}  // namespace
}  // namespace qm::server
