#include "keys/wireguard_keys.h"

#include <fiat_curve25519.h>

#include <array>
#include <cstring>

#include "keys/base64.h"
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

SecretText newPrivateKey() {
    SecretText raw = SecretText::zeros(32);
    randomBytes(raw.bytes(), raw.size());
    clamp(raw.bytes());
    return secretBase64(raw.bytes(), raw.size());
}

std::optional<std::string> publicKeyOf(std::string_view privateKey) {
    auto decoded = base64Decode(privateKey);
    if (!decoded) return std::nullopt;
    if (decoded->size() != 32) {
        wipe(*decoded);
        return std::nullopt;
    }
    // WireGuard clamps inside the multiplication, and so does the curve code; clamping a copy here
    // as well keeps the key's meaning in this file, whatever the curve code does.
    std::array<unsigned char, 32> scalar{};
    std::memcpy(scalar.data(), decoded->data(), scalar.size());
    wipe(*decoded);
    clamp(scalar.data());

    const std::array<unsigned char, 32> basePoint{9};
    std::array<unsigned char, 32> publicKey{};
    curve25519_generic(publicKey.data(), scalar.data(), basePoint.data());
    wipe(scalar.data(), scalar.size());
    return base64Encode(publicKey.data(), publicKey.size());
}

}  // namespace qm
