#include "server/tokens.h"

#include <sodium.h>

#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "keys/base64.h"
#include "keys/random.h"
#include "keys/validators.h"
#include "keys/wipe.h"

namespace qm::server {
namespace {

bool isDay(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

SecretText newSigningSeed() {
    unsigned char seed[32];
    randomBytes(seed, sizeof seed);
    SecretText text = secretBase64(seed, sizeof seed);
    wipe(seed, sizeof seed);
    return text;
}

SecretText readKeyLine(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    SecretText line;
    // A key line is short: anything past a few hundred bytes is not one of ours.
    for (char c; line.size() < 512 && in.get(c) && c != '\n';) line += c;
    return line;
}

SigningKey SigningKey::fromSeed(const unsigned char (&seed)[32]) {
    if (sodium_init() < 0) throw std::runtime_error("the signing library could not start");
    SigningKey key;
    unsigned char publicKey[32];
    crypto_sign_seed_keypair(publicKey, key.secret_.data(), seed);
    return key;
}

SigningKey SigningKey::fromFile(const std::filesystem::path& file) {
    const SecretText line = readKeyLine(file);
    if (line.empty())
        throw std::runtime_error("the signing key file " + file.string() + " cannot be read");
    auto seed = base64Decode(line);
    if (!seed || seed->size() != 32) {
        if (seed) wipe(*seed);
        throw std::runtime_error("the signing key file " + file.string() +
                                 " does not hold a signing key made by \"quillmere-server keys\"");
    }
    unsigned char raw[32];
    std::copy(seed->begin(), seed->end(), raw);
    wipe(*seed);
    SigningKey key = fromSeed(raw);
    wipe(raw, sizeof raw);
    return key;
}

SigningKey::SigningKey(SigningKey&& other) noexcept : secret_(other.secret_) {
    wipe(other.secret_.data(), other.secret_.size());
}

SigningKey::~SigningKey() { wipe(secret_.data(), secret_.size()); }

std::string SigningKey::publicKey() const {
    unsigned char publicKey[32];
    crypto_sign_ed25519_sk_to_pk(publicKey, secret_.data());
    return base64Encode(publicKey, sizeof publicKey);
}

std::string SigningKey::sign(const GrantClaims& claims) const {
    const std::string payload = nlohmann::json{{"account", claims.account}, {"exit", claims.exit},
                                               {"id", claims.id},           {"key", claims.key},
                                               {"server", claims.server},   {"until", claims.until}}
                                    .dump();
    return signPayload(payload);
}

std::string SigningKey::accountTag(std::int64_t account, std::string_view exitId) const {
    // A key of its own, derived from the signing key, so that the tag is no signature's material.
    unsigned char tagKey[crypto_generichash_KEYBYTES];
    static constexpr std::string_view kPurpose = "quillmere account tag";
    crypto_generichash(tagKey, sizeof tagKey, reinterpret_cast<const unsigned char*>(kPurpose.data()),
                       kPurpose.size(), secret_.data(), 32);
    const std::string message = std::string(exitId) + "\n" + std::to_string(account);
    unsigned char tag[16];
    crypto_generichash(tag, sizeof tag, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       tagKey, sizeof tagKey);
    wipe(tagKey, sizeof tagKey);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : tag) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

std::string SigningKey::signPayload(std::string_view payload) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                         payload.size(), secret_.data());
    return base64Encode(payload) + "." + base64Encode(signature, sizeof signature);
}

Verified verifyToken(std::string_view token, std::string_view publicKey, std::string_view exitId,
                     std::string_view today) {
    Verified result;
    if (sodium_init() < 0 || token.size() > kMaxTokenBytes) return result;
    const auto dot = token.find('.');
    if (dot == std::string_view::npos) return result;
    auto payload = base64Decode(token.substr(0, dot));
    auto signature = base64Decode(token.substr(dot + 1));
    auto key = base64Decode(publicKey);
    if (!payload || !signature || !key || signature->size() != crypto_sign_BYTES ||
        key->size() != crypto_sign_PUBLICKEYBYTES)
        return result;
    if (crypto_sign_verify_detached(signature->data(), payload->data(), payload->size(),
                                    key->data()) != 0)
        return result;
    // Signed by the service, so well formed; checked all the same, as a key may be shared.
    auto claims = nlohmann::json::parse(payload->begin(), payload->end(), nullptr, false);
    if (!claims.is_object()) return result;
    for (const char* member : {"exit", "key", "until", "id"})
        if (!claims.contains(member) || !claims[member].is_string()) return result;
    // Account and server are read as empty when missing: a grant without them is anonymous, and
    // is for no tunnel server (refused at the exchange).
    for (const char* member : {"account", "server"})
        if (claims.contains(member) && !claims[member].is_string()) return result;
    result.claims = {claims["exit"], claims["key"], claims["until"], claims["id"],
                     claims.value("account", std::string()), claims.value("server", std::string())};
    if (!isWireGuardKey(result.claims.key) || !isDay(result.claims.until)) return result;
    if (result.claims.exit != exitId) result.problem = TokenProblem::OtherExit;
    else if (result.claims.until < today) result.problem = TokenProblem::Expired;
    else result.problem = TokenProblem::None;
    return result;
}

std::string_view sentenceOf(TokenProblem problem) {
    switch (problem) {
        case TokenProblem::None: return "";
        case TokenProblem::NotGenuine: return "this grant is not genuine";
        case TokenProblem::OtherExit: return "this grant is for another exit";
        case TokenProblem::Expired: return "this grant has expired";
    }
    return "this grant is not genuine";
}

}  // namespace qm::server
