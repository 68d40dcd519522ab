#include "keys/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm {
namespace {

std::optional<std::string> decodedText(std::string_view text) {
    auto bytes = base64Decode(text);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

TEST(Base64, EncodesKnownAnswers) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"abcd", "YWJjZA=="},
        {std::string("\xff\xfe\x00", 3), "//4A"},
        {std::string("\0", 1), "AA=="},
        {"\xfb\xef\xbe", "++++"},
    };
    for (const auto& c : cases) EXPECT_EQ(base64Encode(c.in), c.out) << c.in;
}

TEST(Base64, DecodesStrictly) {
    const struct {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"", ""},
        {"YQ==", "a"},
        {"QR==", "A"},  // leftover low bits are not looked at
        {"QQ==", "A"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"//4A", std::string("\xff\xfe\x00", 3)},
        {"YQ", std::nullopt},        // not a multiple of 4
        {"YQ=A", std::nullopt},      // "=" then an alphabet character
        {"Y===", std::nullopt},      // padding in the second place
        {"YQ==YWJj", std::nullopt},  // padding before the last group
        {"YWI=YWJj", std::nullopt},  // one "=" before the last group
        {"AAA=AAA=", std::nullopt},  // padding in every group
        {"YW=j", std::nullopt},
        {"YWJ-", std::nullopt},  // URL alphabet is not ours
        {"YWJ\n", std::nullopt},
        {"====", std::nullopt},
        {std::string("YWJj\0\0\0\0", 8), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decodedText(c.in), c.out) << c.in;
}

TEST(Base64, RoundTripsEveryLength) {
    std::string bytes;
    for (int length = 0; length < 70; ++length) {
        auto encoded = base64Encode(bytes);
        EXPECT_EQ(encoded.size(), 4 * ((bytes.size() + 2) / 3));
        EXPECT_EQ(decodedText(encoded), bytes);
        bytes += static_cast<char>(length * 37 + 11);
    }
}

}  // namespace
}  // namespace qm
