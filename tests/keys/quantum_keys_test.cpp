#include "keys/quantum_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "keys/base64.h"
#include "tests/support/vectors.h"

namespace qm {
namespace {

struct KnownAnswer {
    std::vector<unsigned char> seed, encapsulationKey, ciphertext, secret, tampered, rejection;
};

std::vector<KnownAnswer> knownAnswers() {
    std::vector<KnownAnswer> answers;
    for (const auto& row : test::readVectorFile("QM_MLKEM_VECTORS")) {
        if (row.size() != 6) throw std::runtime_error("a vector line without six fields");
        answers.push_back({test::fromHex(row[0]), test::fromHex(row[1]), test::fromHex(row[2]),
                           test::fromHex(row[3]), test::fromHex(row[4]), test::fromHex(row[5])});
    }
    return answers;
}

std::string base64Of(const std::vector<unsigned char>& bytes) {
    return base64Encode(bytes.data(), bytes.size());
}

bool allZero(const unsigned char* bytes, std::size_t count) {
    return std::all_of(bytes, bytes + count, [](unsigned char b) { return b == 0; });
}

// The peer is an independent implementation (@noble/post-quantum): same key from the same seed,
// its secret from our decapsulation, and its implicit rejection for a tampered ciphertext.
TEST(QuantumKeys, AgreeWithAnIndependentImplementation) {
    const auto answers = knownAnswers();
    ASSERT_FALSE(answers.empty());
    for (const auto& answer : answers) {
        ASSERT_EQ(answer.seed.size(), kQuantumSeedBytes);
        unsigned char seed[kQuantumSeedBytes];
        std::memcpy(seed, answer.seed.data(), sizeof seed);
        QuantumKeyPair pair;
        quantumKeyPairFromSeed(pair, seed);
        EXPECT_EQ(test::toHex(pair.encapsulationKey.data(), pair.encapsulationKey.size()),
                  test::toHex(answer.encapsulationKey.data(), answer.encapsulationKey.size()));
        EXPECT_EQ(decapsulate(pair, base64Of(answer.ciphertext)), base64Of(answer.secret));
        const auto rejected = decapsulate(pair, base64Of(answer.tampered));
        EXPECT_EQ(rejected, base64Of(answer.rejection));
        EXPECT_NE(rejected, base64Of(answer.secret));
    }
}

TEST(QuantumKeys, FreshPairsDifferAndEncodeAsExpected) {
    QuantumKeyPair first, second;
    newQuantumKeyPair(first);
    newQuantumKeyPair(second);
    EXPECT_NE(first.encapsulationKey, second.encapsulationKey);
    const std::string text =
        base64Encode(first.encapsulationKey.data(), first.encapsulationKey.size());
    EXPECT_EQ(text.size(), 1580u);
    EXPECT_EQ(text.back(), '=');
    EXPECT_NE(text[text.size() - 2], '=');
    // The decapsulation key holds the encapsulation key after the 1152-byte secret part.
    EXPECT_TRUE(std::equal(first.encapsulationKey.begin(), first.encapsulationKey.end(),
                           first.decapsulationKey.begin() + 1152));
}

TEST(QuantumKeys, WipeLeavesNoSecretHalf) {
    QuantumKeyPair pair;
    newQuantumKeyPair(pair);
    ASSERT_FALSE(allZero(pair.decapsulationKey.data(), pair.decapsulationKey.size()));
    wipeDecapsulationKey(pair);
    EXPECT_TRUE(allZero(pair.decapsulationKey.data(), pair.decapsulationKey.size()));
    EXPECT_FALSE(allZero(pair.encapsulationKey.data(), pair.encapsulationKey.size()));
}

TEST(QuantumKeys, DecapsulateRefusesWrongSizesAndText) {
    QuantumKeyPair pair;
    newQuantumKeyPair(pair);
    for (std::size_t size : {std::size_t{0}, kCiphertextBytes - 1, kCiphertextBytes + 1}) {
        EXPECT_EQ(decapsulate(pair, base64Encode(std::string(size, 'c'))), std::nullopt) << size;
    }
    EXPECT_EQ(decapsulate(pair, "not base64"), std::nullopt);
    // Any 1088 bytes decapsulate: ML-KEM answers a forgery with its implicit rejection.
    const auto secret = decapsulate(pair, base64Encode(std::string(kCiphertextBytes, 'c')));
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->size(), 44u);
}

}  // namespace
}  // namespace qm
