#include "keys/quantum_keys.h"

#include <cstdint>
#include <stdexcept>

#include "keys/base64.h"
#include "keys/random.h"
#include "keys/wipe.h"

extern "C" {
int PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair_derand(uint8_t* pk, uint8_t* sk,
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

}  // namespace qm
