// Who a request is counted as, and how often one source may ask: the client behind trusted
// proxies, the token buckets per source, and which waiting connection gives way to a newcomer.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <string>
#include <vector>

#include "server/client_address.h"
#include "server/eviction.h"
#include "server/source_buckets.h"

namespace qm::server {
namespace {

using boost::asio::ip::make_address;

TEST(ClientAddress, TheRightmostHopThatIsNoTrustedProxyOverEveryLine) {
    const std::vector<std::string> proxies = {"127.0.0.1", "10.0.0.5"};
    struct Case {
        std::string peer, forwarded, client;
    };
    const std::vector<Case> cases = {
        {"192.0.2.2", "", "192.0.2.2"},
        {"192.0.2.2", "198.51.100.7", "192.0.2.2"},  // not from a proxy: the header is anyone's
        {"127.0.0.1", "198.51.100.7", "198.51.100.7"},
        // A client's own line first, then the proxy's: the proxy's entry counts, not the first line.
        {"127.0.0.1", "10.66.1.1,198.51.100.7", "198.51.100.7"},
        {"127.0.0.1", "10.66.1.1, 198.51.100.7", "198.51.100.7"},
        // Two proxies in a row: the address the outer one saw.
        {"127.0.0.1", "10.66.1.1, 198.51.100.7, 10.0.0.5", "198.51.100.7"},
        {"::ffff:127.0.0.1", "::ffff:198.51.100.7", "198.51.100.7"},
        // A word that is no address stops at the last trusted hop.
        {"127.0.0.1", "198.51.100.7, garbage", "127.0.0.1"},
        {"127.0.0.1", "198.51.100.7, garbage, 10.0.0.5", "10.0.0.5"},
        {"127.0.0.1", "198.51.100.7,", "127.0.0.1"},
        {"127.0.0.1", "2001:db8::7", "2001:db8::7"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(clientAddress(make_address(entry.peer), entry.forwarded, proxies).to_string(), entry.client)
            << entry.peer << " [" << entry.forwarded << "]";
}

TEST(SourceBuckets, ABurstThenTheRateEachSourceApartAndIPv6ByItsPrefix) {
    using Clock = SourceBuckets::Clock;
    const Clock::time_point start{};
    SourceBuckets buckets(3600, 2);  // two at once, then one a second
    const auto a = make_address("192.0.2.1");
    EXPECT_TRUE(buckets.take(a, start));
    EXPECT_TRUE(buckets.take(a, start));
    EXPECT_FALSE(buckets.take(a, start));
    EXPECT_FALSE(buckets.take(make_address("::ffff:192.0.2.1"), start));  // the same source
    EXPECT_TRUE(buckets.take(make_address("192.0.2.2"), start));
    EXPECT_FALSE(buckets.take(a, start + std::chrono::milliseconds(900)));
    EXPECT_TRUE(buckets.take(a, start + std::chrono::milliseconds(1100)));
    EXPECT_FALSE(buckets.take(a, start + std::chrono::milliseconds(1200)));
    // Long idle fills the bucket to its burst, no further.
    const auto later = start + std::chrono::hours(5);
    EXPECT_TRUE(buckets.take(a, later));
    EXPECT_TRUE(buckets.take(a, later));
    EXPECT_FALSE(buckets.take(a, later));

    // Every address of one /64 is one source; the next /64 is another.
    EXPECT_TRUE(buckets.take(make_address("2001:db8:0:1::1"), start));
    EXPECT_TRUE(buckets.take(make_address("2001:db8:0:1:ffff::2"), start));
    EXPECT_FALSE(buckets.take(make_address("2001:db8:0:1:1234::3"), start));
    EXPECT_TRUE(buckets.take(make_address("2001:db8:0:2::1"), start));
    // An IPv6 /64 whose address looks like a mapped IPv4 one is not that IPv4 source.
    EXPECT_NE(sourceOf(make_address("::ffff:192.0.2.1")), sourceOf(make_address("::")));
}

TEST(SourceBuckets, WhenTooManyAskTheFullBucketsAreForgottenBeforeADebt) {
    using Clock = SourceBuckets::Clock;
    const Clock::time_point start{};
    auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
    SourceBuckets buckets(3600, 3, 2);  // three at once, one a second, two sources remembered
    const auto debtor = make_address("192.0.2.1");
    const auto full = make_address("192.0.2.2");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(buckets.take(debtor, at(0)));
    EXPECT_TRUE(buckets.take(full, at(500)));
    // At 1.6 s the second is full again and the first, though idle longer, still owes: a third
    // source makes the second be forgotten, and the first keeps what it owes (1.6 tokens).
    EXPECT_TRUE(buckets.take(make_address("192.0.2.3"), at(1600)));
    EXPECT_TRUE(buckets.take(debtor, at(1600)));
    EXPECT_FALSE(buckets.take(debtor, at(1600)));
}

Source s(int n) { return sourceOf(make_address("192.0.2." + std::to_string(n))); }

TEST(Eviction, TheOldestOfTheSourceHoldingTheMostGivesWay) {
    struct Case {
        std::vector<Source> waiting;
        std::optional<std::size_t> choice;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{s(1)}, 0},
        {{s(1), s(2), s(3)}, 0},              // one each: the oldest, as before
        {{s(1), s(2), s(2), s(3)}, 1},        // the flooding source's oldest, not the oldest of all
        {{s(1), s(1), s(2), s(2), s(2)}, 2},  // the most, though not the oldest
        {{s(2), s(1), s(1), s(2)}, 0},        // a tie: the source whose oldest is oldest
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(evictionChoice(cases[i].waiting), cases[i].choice) << i;
}

}  // namespace
}  // namespace qm::server
