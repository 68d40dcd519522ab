// Grant tokens for the server's fuzz targets, signed with one fixed test key around fuzzed claims,
// so that a target reaches what is read behind the signature and not only the signature check.
#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

#include "keys/base64.h"
#include "server/tokens.h"
#include "tests/fuzz/answer_members.h"

namespace qm::fuzz {

// The claims a grant token holds (server/tokens.cpp): a token may be at most 4 KiB, so a payload
// a little past three quarters of that makes one too long.
inline constexpr std::size_t kTokenBytes = 4096;
inline constexpr std::size_t kLongestPayload = 3200;

class GrantSigner {
public:
    GrantSigner() {
        if (sodium_init() < 0) std::abort();
        unsigned char seed[crypto_sign_SEEDBYTES];
        for (std::size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(7 * i + 1);
        crypto_sign_seed_keypair(public_.data(), secret_.data(), seed);
        publicKey_ = base64Encode(public_.data(), public_.size());
    }

    const std::string& publicKey() const { return publicKey_; }

    // Any payload, signed as the service signs its claims.
    std::string sign(std::string_view payload) const {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                             payload.size(), secret_.data());
        return base64Encode(payload) + "." + base64Encode(signature, sizeof signature);
    }

    // A token read from the fuzzer: bytes as they come, claims built member by member (texts, other
    // kinds, missing) and signed, or any payload signed (not JSON, not an object).
    std::string token(FuzzInput& in) const {
        switch (in.byte() % 4) {
            case 0: return in.field(kTokenBytes + 1);
            case 1: return sign(in.field(kLongestPayload));
            default: {
                const auto claims = answerWith(in, {"exit", "id", "key", "until"}, kLongestPayload);
                return sign(claims.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            }
        }
    }

private:
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
    std::string publicKey_;
};

}  // namespace qm::fuzz
