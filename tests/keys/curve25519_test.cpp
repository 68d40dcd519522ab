// The curve code as this build compiles it: RFC 7748's known answers, and on Linux agreement with
// libgcrypt, an implementation of its own, over random scalars and points.
#include <fiat_curve25519.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "keys/random.h"
#include "tests/support/vectors.h"

#ifndef _WIN32
#include <gcrypt.h>

#include "keys/gcrypt_init.h"
#endif

namespace qm {
namespace {

using Bytes = std::array<unsigned char, 32>;

Bytes fromHex(const std::string& hex) {
    const auto bytes = test::fromHex(hex);
    Bytes out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

Bytes multiply(const Bytes& scalar, const Bytes& point) {
    Bytes out{};
    curve25519_generic(out.data(), scalar.data(), point.data());
    return out;
}

// RFC 7748, section 5.2: unclamped scalars, and a u-coordinate whose top bit is set (ignored).
TEST(Curve25519, KnownAnswers) {
    const struct {
        const char *scalar, *point, *product;
    } cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(multiply(fromHex(c.scalar), fromHex(c.point)), fromHex(c.product)) << c.scalar;
    }
}

// RFC 7748, section 5.2 again: k and u start at 9; each round k, u = X25519(k, u), k. After one
// round and after a thousand, the answers the RFC gives.
TEST(Curve25519, IteratedKnownAnswers) {
    Bytes k{9}, u{9};
    for (int round = 1; round <= 1000; ++round) {
        const Bytes next = multiply(k, u);
        u = k;
        k = next;
        if (round == 1) {
            EXPECT_EQ(k, fromHex("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"));
        }
    }
    EXPECT_EQ(k, fromHex("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51"));
}

#ifndef _WIN32
TEST(Curve25519, AgreesWithLibgcrypt) {
    ensureGcrypt();
    for (int i = 0; i < 500; ++i) {
        Bytes scalar{}, point{};
        randomBytes(scalar.data(), scalar.size());
        randomBytes(point.data(), point.size());
        point[31] &= 0x7F;  // both read the top bit as nothing; leave no room for doubt
        // Clamped as X25519 does, so that both multiply by the same number.
        scalar[0] &= 0xF8;
        scalar[31] = static_cast<unsigned char>((scalar[31] & 0x7F) | 0x40);
        Bytes theirs{};
        ASSERT_EQ(gcry_ecc_mul_point(GCRY_ECC_CURVE25519, theirs.data(), scalar.data(), point.data()),
                  0);
        EXPECT_EQ(multiply(scalar, point), theirs)
            << test::toHex(scalar.data(), 32) << " x " << test::toHex(point.data(), 32);
    }
}
#endif

}  // namespace
}  // namespace qm
