#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keys/validators.h"
#include "servers/errors.h"
#include "servers/exchange.h"

// The tunnel server's answer to an exchange, read with one fixed key pair; only the refusal of a
// ciphertext that cannot be used may come out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qm::QuantumKeyPair* const pair = [] {
        auto* made = new qm::QuantumKeyPair;
        unsigned char seed[qm::kQuantumSeedBytes] = {};
        for (std::size_t i = 0; i < sizeof(seed); ++i) seed[i] = static_cast<unsigned char>(i);
        qm::quantumKeyPairFromSeed(*made, seed);
        return made;
    }();
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto json = nlohmann::json::parse(body, nullptr, false, false);
    if (!json.is_object()) json = nlohmann::json::object();
    const qm::servers::Grant grant{"grant", "2026-12-31", "h:1", "https://h/peers"};
    try {
        const qm::Place place = qm::servers::placeFrom(json, *pair, grant);
        // A preshared key, when there is one, is always a usable 32-byte key.
        if (!place.presharedKey.empty() && !qm::isWireGuardKey(place.presharedKey)) std::abort();
        qm::usable(place);
    } catch (const qm::servers::Refused&) {
    }
    return 0;
}
