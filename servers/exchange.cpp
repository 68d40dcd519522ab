/*
 * Trades a grant for a place on the tunnel's server, and gives it back. exchange sends a fresh
 * encapsulation key to the grant's peers URL, and placeFrom uses the same pair to open the
 * ciphertext that returns. release sends the grant to that URL again with DELETE. usable judges
 * the finished place apart from both.
 */
#include "servers/exchange.h"

#include <nlohmann/json.hpp>

#include "keys/base64.h"
#include "keys/quantum_keys.h"
#include "keys/validators.h"
#include "base/errors.h"
#include "servers/request.h"

namespace qm::servers {
namespace {

constexpr std::string_view kTunnelServer = "the tunnel's server";

}  // namespace

Place placeFrom(const nlohmann::json& reply, const QuantumKeyPair& pair, const Grant& grant) {
    Place place;
    const std::string ciphertext = text(reply, "kem_ciphertext", "");
    // An answer without a ciphertext is accepted: the preshared key stays empty, which usable
    // allows.
    if (!ciphertext.empty()) {
        auto secret = decapsulate(pair, ciphertext);
        if (!secret) throw Refused("the tunnel's server answered something we will not use");
        place.presharedKey = std::move(*secret);
    }
    place.address = text(reply, "address", "");
    place.serverPublicKey = text(reply, "server_public_key", "");
    place.dns = text(reply, "dns", "");
    // These three come from the grant, so the tunnel's server cannot change them in its answer.
    place.endpoint = grant.endpoint;
    place.grant = grant.grant;
    place.until = grant.until;
    return place;
}

Place exchange(const Grant& grant) {
    QuantumKeyPair pair;
    newQuantumKeyPair(pair);  // its secret half dies with it, however the exchange ends

    const nlohmann::json body = {
        {"grant", grant.grant},
        {"kem", base64Encode(pair.encapsulationKey.data(), pair.encapsulationKey.size())}};
    // No bearer goes along: the account key stays out of this request, and the grant in the body
    // stands for it.
    const Reply reply = request("POST", grant.peers, body, std::string_view());
    if (reply.status == 0) throw Refused("the tunnel's server could not be reached");
    if (reply.status == 503) throw Refused("the tunnel's server is full");
    if (reply.status != 200) throw Refused(refusal(reply.json, reply.status, kTunnelServer));

    return placeFrom(reply.json, pair, grant);
}

bool release(std::string_view peers, std::string_view grant) {
    // Any other URL gives false before a request is made.
    if (!peers.starts_with("https://")) return false;
    try {
        const nlohmann::json body = {{"grant", grant}};
        const Reply reply = request("DELETE", peers, body, std::string_view());
        return reply.status >= 200 && reply.status < 300;
    } catch (...) {
        // Giving a place back is a courtesy to the server: nothing here may stop the caller.
        return false;
    }
}

}  // namespace qm::servers

namespace qm {

bool usable(const Place& place) {
    // A preshared key has the same form as a public one, so one check serves both.
    return isTunnelAddress(place.address) && isWireGuardKey(place.serverPublicKey) &&
           isIPv4Address(place.dns) && isEndpoint(place.endpoint) &&
           (place.presharedKey.empty() || isWireGuardKey(place.presharedKey));
}

}  // namespace qm
