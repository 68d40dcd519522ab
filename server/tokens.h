// Grant tokens: the service signs, each tunnel server checks with the service's public key, so
// tunnel servers need no shared database. A token is base64 of its compact JSON claims, a dot,
// and base64 of their Ed25519 signature.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "keys/secret_text.h"

namespace qm::server {

struct GrantClaims {
    std::string exit;   // exit id
    std::string key;    // the client's WireGuard public key
    std::string until;  // last UTC day, "%Y-%m-%d"
    std::string id;     // random, 32 hex digits: the grant's own identity, which owns its place
    // The account's tag for this exit (accountTag), empty for a grant without an account.
    std::string account;
    // The WireGuard public key of the one tunnel server the grant is for.
    std::string server;
};

// The service's signing key: libsodium's 64-byte secret key, wiped when it dies.
class SigningKey {
public:
    // From the file "quillmere-server keys" wrote (base64 of the 32-byte seed); throws a sentence.
    static SigningKey fromFile(const std::filesystem::path& file);
    static SigningKey fromSeed(const unsigned char (&seed)[32]);
    SigningKey(SigningKey&& other) noexcept;
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;
    ~SigningKey();

    std::string publicKey() const;  // base64, 44 characters
    std::string sign(const GrantClaims& claims) const;
    // What an account is called in its grants for one exit: 32 hex digits, the same for every
    // grant of that account there, that tell nothing of the account elsewhere or to anyone
    // without this key.
    std::string accountTag(std::int64_t account, std::string_view exitId) const;
    // A token of any payload: base64 of it, a dot, base64 of its signature (sign's form).
    std::string signPayload(std::string_view payload) const;

private:
    SigningKey() = default;
    std::array<unsigned char, 64> secret_{};
};

// A new signing key's seed in the file's form (base64); the caller writes it to a 0600 file.
SecretText newSigningSeed();

// The first line of a key file, never held in a plain string; empty when it cannot be read.
SecretText readKeyLine(const std::filesystem::path& file);

// The longest token read; a longer one is not genuine.
inline constexpr std::size_t kMaxTokenBytes = 4096;

enum class TokenProblem { None, NotGenuine, OtherExit, Expired };

struct Verified {
    TokenProblem problem = TokenProblem::NotGenuine;
    GrantClaims claims;  // filled when the signature holds
};

// Checks the signature with the public key (base64), then the exit and the day. Bounded: a
// token longer than 4 KiB is not genuine without further reading.
Verified verifyToken(std::string_view token, std::string_view publicKey, std::string_view exitId,
                     std::string_view today);

// The sentence a refused token is answered with.
std::string_view sentenceOf(TokenProblem problem);

}  // namespace qm::server
