// The exchange with the tunnel's server that turns a grant into a place, and its release.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "keys/quantum_keys.h"
#include "servers/api.h"
#include "base/place.h"

namespace qm::servers {

// Throws Refused with a sentence, or the key errors when no key pair could be made. The fields
// are not validated here: callers check the place with usable().
Place exchange(const Grant& grant);

// The place in a 200 answer's object, the preshared key decapsulated with the pair; throws
// Refused for a ciphertext it cannot use.
Place placeFrom(const nlohmann::json& reply, const QuantumKeyPair& pair, const Grant& grant);

// Tells the tunnel's server to drop a grant. Never throws; true only when the server answered
// that it took the release (a 2xx status), so that walking away can say what it did.
bool release(std::string_view peers, std::string_view grant);

}  // namespace qm::servers

namespace qm {

// Whether a place may be written into a WireGuard configuration.
bool usable(const Place& place);

}  // namespace qm
