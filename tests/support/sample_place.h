// A well-formed place, as a tunnel's server might hand it out, for tests to start from.
#pragma once

#include "base/place.h"

namespace qm::test {

inline Place samplePlace() {
    Place place;
    place.address = "10.66.4.7/32";
    place.serverPublicKey = "kT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UA=";
    place.dns = "10.66.0.53";  // not the strict resolver, so that strict blocking shows
    place.endpoint = "de-1.tunnel.example:51820";
    place.grant = "g-123";
    place.until = "2026-12-31";
    place.presharedKey = "hEvVjNQxBvVQhOn5nRyLKBXZaaBSrD9YbLWrX1OtOiU=";
    return place;
}

}  // namespace qm::test
