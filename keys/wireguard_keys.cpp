#include "keys/wireguard_keys.h"

#include <gcrypt.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "keys/base64.h"
#include "keys/gcrypt_init.h"
#include "keys/random.h"
#include "keys/wipe.h"

namespace qm {
namespace {

void clamp(unsigned char* scalar) {
    scalar[0] &= 0xF8;
    scalar[31] &= 0x7F;
    scalar[31] |= 0x40;
}

}  // namespace

std::string newPrivateKey() {
    std::array<unsigned char, 32> raw{};
    try {
        randomBytes(raw.data(), raw.size());
    } catch (...) {
        wipe(raw.data(), raw.size());
        throw;
    }
    clamp(raw.data());
    std::string text = base64Encode(raw.data(), raw.size());
    wipe(raw.data(), raw.size());
    return text;
}

std::optional<std::string> publicKeyOf(std::string_view privateKey) {
    auto decoded = base64Decode(privateKey);
    if (!decoded) return std::nullopt;
    if (decoded->size() != 32) {
        wipe(*decoded);
        return std::nullopt;
    }
    // WireGuard clamps inside the multiplication; clamping a copy here gives the same public key
    // for a stored key that was never clamped, whatever the library does on its own.
    std::array<unsigned char, 32> scalar{};
    std::memcpy(scalar.data(), decoded->data(), scalar.size());
    wipe(*decoded);
    clamp(scalar.data());

    std::array<unsigned char, 32> basePoint{9};
    std::array<unsigned char, 32> publicKey{};
    ensureGcrypt();
    const gcry_error_t failed =
        gcry_ecc_mul_point(GCRY_ECC_CURVE25519, publicKey.data(), scalar.data(), basePoint.data());
    wipe(scalar.data(), scalar.size());
    if (failed) return std::nullopt;
    return base64Encode(publicKey.data(), publicKey.size());
}

}  // namespace qm
