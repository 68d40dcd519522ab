#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keys/validators.h"
#include "base/errors.h"
#include "servers/exchange.h"
#include "tests/fuzz/answer_members.h"

// The tunnel server's answer to an exchange, read with one fixed key pair, for a grant whose
// texts are fuzzed as well. The first byte says whether the answer is bytes or built member by
// member (texts of any length up to the 1 MiB answer cap). Only the refusal of a ciphertext that
// cannot be used may come out, and a usable place never holds an over-long or multi-line field.
namespace {

bool fits(const std::string& text, std::size_t cap) {
    return text.size() <= cap && text.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qm::QuantumKeyPair* const pair = [] {
        auto* made = new qm::QuantumKeyPair;
        unsigned char seed[qm::kQuantumSeedBytes] = {};
        for (std::size_t i = 0; i < sizeof(seed); ++i) seed[i] = static_cast<unsigned char>(i);
        qm::quantumKeyPairFromSeed(*made, seed);
        return made;
    }();
    qm::fuzz::FuzzInput in(data, size);
    const bool built = (in.byte() & 1) != 0;
    const qm::servers::Grant grant{in.field(), in.field(), in.field(), "https://h/peers"};
    nlohmann::json json;
    if (built) {
        json = qm::fuzz::answerWith(in, {"address", "dns", "kem_ciphertext", "server_public_key"});
    } else {
        json = nlohmann::json::parse(in.rest(), nullptr, false, false);
        if (!json.is_object()) json = nlohmann::json::object();
    }
    try {
        const qm::Place place = qm::servers::placeFrom(json, *pair, grant);
        // A preshared key, when there is one, is always a usable 32-byte key.
        if (!place.presharedKey.empty() && !qm::isWireGuardKey(place.presharedKey)) std::abort();
        if (qm::usable(place) &&
            (!fits(place.address, qm::kMaxTunnelAddressBytes) ||
             !fits(place.serverPublicKey, qm::kWireGuardKeyBytes) ||
             !fits(place.dns, qm::kMaxIPv4AddressBytes) ||
             !fits(place.endpoint, qm::kMaxEndpointBytes)))
            std::abort();
    } catch (const qm::servers::Refused&) {
    }
    return 0;
}
