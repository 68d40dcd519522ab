// The requests clients send the service and the tunnel server, read from their bodies: each
// reader gives the fields it checked, or the answer that refuses the request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/request_body.h"
#include "server/tokens.h"

namespace qm::server {

// A grant request: the client's WireGuard public key and, when it names one, the exit it wants.
struct GrantRequest {
    std::string key;
    std::string exit;  // empty: the first exit that is up
    // The WireGuard key of a tunnel server the client wants a place elsewhere than (a standby
    // beside its running place); empty when any will do.
    std::string elsewhere;
};

// 400 for a body that is not an object, a key that is not a WireGuard public key, an exit that
// is not text or could not be an exit id, or an "elsewhere" that is not a WireGuard public key.
std::variant<GrantRequest, Answer> readGrantRequest(std::string_view body);

// What a grant must be to be taken here: signed with the service's key, for this exit and this
// tunnel server (named by its WireGuard public key), not past today.
struct GrantCheck {
    std::string_view servicePublicKey;
    std::string_view exitId;
    std::string_view today;
    std::string_view serverKey;
};

// An exchange request: the claims of a grant that holds, and the client's ML-KEM-768
// encapsulation key, decoded.
struct ExchangeRequest {
    GrantClaims claims;
    std::vector<unsigned char> kem;
};

// 400 for a body without grant and kem as texts, 403 for a grant that does not hold (its
// sentence, or one for a grant of another tunnel server), 400 for a kem that is not 1184 bytes of
// base64; in that order.
std::variant<ExchangeRequest, Answer> readExchangeRequest(std::string_view body, const GrantCheck& check);

// The grant a release request gives back, when genuine and for this exit and tunnel server (an
// expired grant still names its place). Nothing for anything else: a release is never refused.
std::optional<GrantClaims> readReleaseRequest(std::string_view body, const GrantCheck& check);

}  // namespace qm::server
