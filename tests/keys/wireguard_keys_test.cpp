/*
 * Checks that new private keys come out clamped and distinct, and that publicKeyOf gives the
 * published answers for known keys and nullopt for malformed text. Known keys are written in hex
 * and turned into base64 before they reach publicKeyOf.
 */
#include "keys/wireguard_keys.h"

#include <gtest/gtest.h>

#include <set>

#include "keys/base64.h"
#include "keys/validators.h"
#include "tests/support/vectors.h"

namespace qm {
namespace {

std::string base64OfHex(const std::string& hex) {
    const auto bytes = test::fromHex(hex);
    return base64Encode(bytes.data(), bytes.size());
}

TEST(WireGuardKeys, NewPrivateKeyIsClampedAndValid) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const SecretText key = newPrivateKey();
        ASSERT_EQ(key.size(), 44u);
        EXPECT_TRUE(isWireGuardKey(key)) << key.view();
        const auto raw = base64Decode(key);
        // An ASSERT, since the lines below index bytes 0 and 31.
        ASSERT_TRUE(raw && raw->size() == 32);
        EXPECT_EQ((*raw)[0] & 0x07, 0);
        // Top bit clear and the next one set; the mask ignores the other six.
        EXPECT_EQ((*raw)[31] & 0xC0, 0x40);
        seen.insert(std::string(key.view()));
    }
    EXPECT_EQ(seen.size(), 50u);
}

// RFC 7748, section 6.1. Both private keys there are unclamped.
TEST(WireGuardKeys, PublicKeyMatchesRfc7748) {
    const struct {
        const char *privateHex, *publicHex;
    } cases[] = {
        {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(publicKeyOf(base64OfHex(c.privateHex)), base64OfHex(c.publicHex));
        // The clamped form of the same key names the same public key.
        auto clamped = test::fromHex(c.privateHex);
        // For the first key, byte 0 goes from 0x77 to 0x70 and byte 31 from 0x2a to 0x6a.
        clamped[0] &= 0xF8;
        clamped[31] = static_cast<unsigned char>((clamped[31] & 0x7F) | 0x40);
        EXPECT_EQ(publicKeyOf(base64Encode(clamped.data(), clamped.size())),
                  base64OfHex(c.publicHex));
    }
}

TEST(WireGuardKeys, PublicKeyOfSomethingElseIsNothing) {
    // 31 and 33 bytes also encode to 44 characters, as 32 do, so text length alone cannot reject
    // them; the last case is a real key cut to 43.
    for (const std::string& text :
         {std::string(), base64Encode(std::string(31, 'k')), base64Encode(std::string(33, 'k')),
          std::string("not base64 at all"), std::string(newPrivateKey().view().substr(1))}) {
        EXPECT_EQ(publicKeyOf(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace qm
