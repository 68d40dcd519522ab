#include "servers/exchange.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

Place goodPlace() {
    Place place;
    place.address = "10.66.1.2/32";
    place.serverPublicKey = "kT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UA=";
    place.dns = "10.66.4.1";
    place.endpoint = "de-1.tunnel.example:51820";
    place.grant = "g-1";
    place.until = "2026-12-31";
    place.presharedKey = "hEvVjNQxBvVQhOn5nRyLKBXZaaBSrD9YbLWrX1OtOiU=";
    return place;
}

TEST(Usable, AcceptsAGoodPlaceWithOrWithoutPresharedKeyAndAnyGrantOrUntil) {
    Place place = goodPlace();
    EXPECT_TRUE(usable(place));
    place.presharedKey.clear();
    place.grant.clear();
    place.until = "not a date";
    EXPECT_TRUE(usable(place));
}

TEST(Usable, RejectsEachMalformedField) {
    const std::string key = "kT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UA=";
    const struct {
        std::string Place::*field;
        std::string value;
    } cases[] = {
        {&Place::address, ""},
        {&Place::address, "10.66.1.2/24"},
        {&Place::address, "10.67.1.2/32"},
        {&Place::address, "10.66.1.2/32\n"},
        {&Place::serverPublicKey, ""},
        {&Place::serverPublicKey, key + "\n"},
        {&Place::serverPublicKey, key.substr(1)},
        {&Place::dns, ""},
        {&Place::dns, "10.66.4"},
        {&Place::dns, "10.66.4.1\r"},
        {&Place::endpoint, ""},
        {&Place::endpoint, "de-1.tunnel.example"},
        {&Place::endpoint, "de-1.tunnel.example:51820\nPostUp = sh"},
        {&Place::presharedKey, "c2hvcnQ="},
        {&Place::presharedKey, key + "\n"},
    };
    for (const auto& [field, value] : cases) {
        Place place = goodPlace();
        place.*field = value;
        EXPECT_FALSE(usable(place)) << value;
    }
}

TEST(Release, SendsNothingWithoutHttpsAndNeverThrows) {
    EXPECT_NO_THROW(servers::release("http://127.0.0.1/peers", "g-1"));
    EXPECT_NO_THROW(servers::release("https://127.0.0.1:9/peers", "\xff"));
}

}  // namespace
}  // namespace qm
