// Grant tokens for the server's fuzz targets, signed with one fixed test key around fuzzed claims,
// so that a target reaches what is read behind the signature and not only the signature check.
#pragma once

#include <string>
#include <string_view>

#include "server/tokens.h"
#include "tests/fuzz/answer_members.h"

namespace qm::fuzz {

// A token may be at most kMaxTokenBytes, so a payload a little past three quarters of that makes
// one too long.
inline constexpr std::size_t kLongestPayload = 3200;

class GrantSigner {
public:
    GrantSigner() : key_(fixedKey()), publicKey_(key_.publicKey()) {}

    const std::string& publicKey() const { return publicKey_; }

    // Any payload, signed as the service signs its claims.
    std::string sign(std::string_view payload) const { return key_.signPayload(payload); }

    // A token read from the fuzzer: bytes as they come, claims built member by member (texts, other
    // kinds, missing) and signed, or any payload signed (not JSON, not an object).
    std::string token(FuzzInput& in) const {
        switch (in.byte() % 4) {
            case 0: return in.field(server::kMaxTokenBytes + 1);
            case 1: return sign(in.field(kLongestPayload));
            default: {
                const auto claims = answerWith(in, {"account", "exit", "id", "key", "server", "until"}, kLongestPayload);
                return sign(claims.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            }
        }
    }

private:
    // One fixed test seed, so that every run signs alike.
    static server::SigningKey fixedKey() {
        unsigned char seed[32];
        for (std::size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(7 * i + 1);
        return server::SigningKey::fromSeed(seed);
    }

    server::SigningKey key_;
    std::string publicKey_;
};

}  // namespace qm::fuzz
