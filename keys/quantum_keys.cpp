#include "keys/quantum_keys.h"

#include <cstdint>
#include <stdexcept>

#include "keys/base64.h"
#include "keys/random.h"
#include "keys/wipe.h"

extern "C" {
int PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair_derand(uint8_t* pk, uint8_t* sk,
                                                     const uint8_t* coins);
int PQCLEAN_MLKEM768_CLEAN_crypto_kem_enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk,
                                                 const uint8_t* coins);
int PQCLEAN_MLKEM768_CLEAN_crypto_kem_dec(uint8_t* ss, const uint8_t* ct, const uint8_t* sk);

// PQClean's randomised entry points draw from here; we use only the seeded ones, but they are
// linked all the same. Defined beside the only caller of PQClean, so the linker always finds it.
int PQCLEAN_randombytes(uint8_t* output, size_t n) {
    try {
        qm::randomBytes(output, n);
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}
}

namespace qm {

QuantumKeyPair::~QuantumKeyPair() { wipeDecapsulationKey(*this); }

void quantumKeyPairFromSeed(QuantumKeyPair& pair, const unsigned char* seed) {
    pair.encapsulationKey.fill(0);
    pair.decapsulationKey.fill(0);
    if (PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair_derand(pair.encapsulationKey.data(),
                                                         pair.decapsulationKey.data(), seed) != 0) {
        pair.encapsulationKey.fill(0);
        wipeDecapsulationKey(pair);
        throw std::runtime_error("the quantum-safe key could not be made");
    }
}

void newQuantumKeyPair(QuantumKeyPair& pair) {
    pair.encapsulationKey.fill(0);
    pair.decapsulationKey.fill(0);
    SecretText seed = SecretText::zeros(kQuantumSeedBytes);
    randomBytes(seed.bytes(), seed.size());
    quantumKeyPairFromSeed(pair, seed.bytes());
}

void wipeDecapsulationKey(QuantumKeyPair& pair) {
    wipe(pair.decapsulationKey.data(), pair.decapsulationKey.size());
}

std::optional<SecretText> decapsulate(const QuantumKeyPair& pair, std::string_view ciphertext) {
    auto decoded = base64Decode(ciphertext);
    if (!decoded || decoded->size() != kCiphertextBytes) return std::nullopt;
    SecretText secret = SecretText::zeros(32);
    if (PQCLEAN_MLKEM768_CLEAN_crypto_kem_dec(secret.bytes(), decoded->data(),
                                              pair.decapsulationKey.data()) != 0) {
        return std::nullopt;
    }
    return secretBase64(secret.bytes(), secret.size());
}

bool encapsulate(const unsigned char* encapsulationKey, unsigned char* ciphertext,
                 unsigned char* sharedSecret) {
    // The key's 768 coefficients, 12 bits each, must lie below q = 3329; the library does not
    // look, and a key that breaks this would make a secret nobody else can derive.
    constexpr std::size_t kPolynomialBytes = 1152;
    for (std::size_t i = 0; i < kPolynomialBytes; i += 3) {
        const unsigned a = encapsulationKey[i], b = encapsulationKey[i + 1], c = encapsulationKey[i + 2];
        if ((a | ((b & 0x0F) << 8)) >= 3329 || ((b >> 4) | (c << 4)) >= 3329) return false;
    }
    // The randomness is drawn here: PQClean's own draw cannot report a failed generator.
    unsigned char coins[32] = {};
    try {
        randomBytes(coins, sizeof coins);
    } catch (const std::exception&) {
        return false;
    }
    const int status = PQCLEAN_MLKEM768_CLEAN_crypto_kem_enc_derand(ciphertext, sharedSecret,
                                                                    encapsulationKey, coins);
    wipe(coins, sizeof coins);
    if (status != 0) {
        wipe(sharedSecret, 32);
        return false;
    }
    return true;
}

}  // namespace qm
