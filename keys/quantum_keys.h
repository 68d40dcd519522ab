// The ML-KEM-768 key pair for one exchange with the tunnel's server, and its decapsulation.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "keys/secret_text.h"

namespace qm {

inline constexpr std::size_t kEncapsulationKeyBytes = 1184;
inline constexpr std::size_t kDecapsulationKeyBytes = 2400;
inline constexpr std::size_t kCiphertextBytes = 1088;
inline constexpr std::size_t kQuantumSeedBytes = 64;

struct QuantumKeyPair {
    std::array<unsigned char, kEncapsulationKeyBytes> encapsulationKey{};
    std::array<unsigned char, kDecapsulationKeyBytes> decapsulationKey{};

    QuantumKeyPair() = default;
    QuantumKeyPair(const QuantumKeyPair&) = delete;
    QuantumKeyPair& operator=(const QuantumKeyPair&) = delete;
    // The secret half never outlives the pair, whoever forgot to wipe it.
    ~QuantumKeyPair();
};

// Fills the pair from 64 fresh random bytes (d then z); throws "this computer gave no random
// numbers" or "the quantum-safe key could not be made".
void newQuantumKeyPair(QuantumKeyPair& pair);

// The same key generation from a given seed; used by newQuantumKeyPair and by known-answer tests.
// The seed is kQuantumSeedBytes long.
void quantumKeyPairFromSeed(QuantumKeyPair& pair, const unsigned char* seed);

void wipeDecapsulationKey(QuantumKeyPair& pair);

// The base64 shared secret for a base64 ciphertext; nothing when the ciphertext is not base64 of
// exactly 1088 bytes or the library refuses it.
std::optional<SecretText> decapsulate(const QuantumKeyPair& pair, std::string_view ciphertext);

// The tunnel server's half: a fresh shared secret encapsulated to a 1184-byte encapsulation key.
// Fills the 1088-byte ciphertext and the 32-byte secret; false when the key is not a valid
// ML-KEM-768 key (a coefficient outside the field) or no random numbers came. The caller wipes
// the secret.
bool encapsulate(const unsigned char* encapsulationKey, unsigned char* ciphertext,
                 unsigned char* sharedSecret);

}  // namespace qm
