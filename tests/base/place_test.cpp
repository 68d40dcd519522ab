#include "base/place.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "base/utc_today.h"
#include "tests/support/freed_block.h"
#include "tests/support/sample_place.h"

namespace qm {
namespace {

// The preshared key, in the place and in its stored text, is zeros when it goes back to the
// heap, here when their owner throws.
TEST(Place, PresharedKeyIsZeroWhenItsOwnerThrows) {
    for (const bool text : {false, true}) {
        test::FreedBlockWatch watch;
        try {
            const Place place = test::samplePlace();
            const SecretText stored = placeText(place);
            const SecretText& watched = text ? stored : place.presharedKey;
            watch.watch(watched.data(), watched.capacity());
            throw std::runtime_error("a later step failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(watch.zeroWhenFreed(), true) << text;
    }
}

TEST(PlaceText, RoundTripsWithAndWithoutPresharedKey) {
    Place place = test::samplePlace();
    EXPECT_EQ(placeText(place),
              "10.66.4.7/32\nkT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UA=\n10.66.0.53\n"
              "de-1.tunnel.example:51820\ng-123\n2026-12-31\n"
              "hEvVjNQxBvVQhOn5nRyLKBXZaaBSrD9YbLWrX1OtOiU=");
    EXPECT_EQ(readPlace(placeText(place)), place);
    place.presharedKey.clear();
    EXPECT_EQ(placeText(place).view().back(), '\n');
    EXPECT_EQ(readPlace(placeText(place)), place);
}

TEST(PlaceText, ReadsOnlySixOrSevenLinesWithSixFilledOnes) {
    const struct {
        std::string text;
        bool isPlace;
        std::string presharedKey;
    } cases[] = {
        {"a\nb\nc\nd\ne\nf", true, ""},
        {"a\nb\nc\nd\ne\nf\n", true, ""},
        {"a\nb\nc\nd\ne\nf\ng", true, "g"},
        {"a\nb\nc\nd\ne", false, ""},
        {"a\nb\nc\nd\ne\nf\ng\nh", false, ""},
        {"a\nb\nc\n \t\ne\nf\ng", false, ""},  // a blank fourth line
        {"a\nb\nc\n\ne\nf", false, ""},
        {"a\nb\nc\nd\ne\n", false, ""},  // six pieces, the sixth empty
        {"", false, ""},
        {"\n\n\n\n\n\n", false, ""},
    };
    for (const auto& c : cases) {
        const auto place = readPlace(c.text);
        EXPECT_EQ(place.has_value(), c.isPlace) << c.text;
        if (place) {
            EXPECT_EQ(place->presharedKey, c.presharedKey);
        }
    }
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST(DayAfter, CountsThroughMonthsYearsAndLeapDaysAndRefusesWhatIsNoDay) {
    const std::pair<const char*, const char*> cases[] = {
        {"2026-12-13", "2026-12-14"}, {"2026-12-31", "2027-01-01"}, {"2028-02-28", "2028-02-29"},
        {"2027-02-28", "2027-03-01"}, {"2026-04-30", "2026-05-01"},
        {"2026-02-30", ""}, {"2026-13-01", ""}, {"2026-1-01", ""}, {"", ""}, {"2026-12-13x", ""},
        {"+026-12-13", ""},
    };
    for (const auto& [day, next] : cases) EXPECT_EQ(dayAfter(day), next) << day;
}

}  // namespace
}  // namespace qm
