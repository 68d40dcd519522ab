/*
 * Pins the plain text that lies under the seal: one line for each entry, with the key, a TAB and
 * the value in base64. Writing is strict and sorted, while reading drops a bad line and keeps the
 * rest.
 */
#include <gtest/gtest.h>

#include "state/bead.h"

namespace qm {
namespace {

using Entries = std::map<std::string, SecretText>;

TEST(BeadText, WritesKeysInOrderWithBase64Values) {
    EXPECT_EQ(beadText({{"strict", "1"}}), "strict\tMQ==\n");
    EXPECT_EQ(beadText({}), "");
    // Capitals sort before small letters by byte value. Base64 keeps the LF and TAB of a value out
    // of the line structure.
    EXPECT_EQ(beadText({{"peers", ""}, {"exit", "de"}, {"Z", "\n\t"}}),
              "Z\tCgk=\nexit\tZGU=\npeers\t\n");
}

TEST(BeadText, ReadsLeniently) {
    const struct {
        std::string text;
        Entries entries;
    } cases[] = {
        {"strict\tMQ==\n", {{"strict", "1"}}},
        {"strict\tMQ==", {{"strict", "1"}}},  // no final LF
        {"peers\t\n", {{"peers", ""}}},
        {"exit\tZGU=\nexit\tZnI=\n", {{"exit", "fr"}}},    // the later line wins
        {"exit\nstrict\tMQ==\n", {{"strict", "1"}}},       // no TAB: dropped
        {"exit\tZGU\nstrict\tMQ==\n", {{"strict", "1"}}},  // three characters: dropped
        {"\n\n\tMQ==\n", {{"", "1"}}},
        {"a\tb\tMQ==\n", {}},  // value holds a TAB
        {"x\tMQ==\r\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(readBeadText(c.text), c.entries) << c.text;
}

TEST(BeadText, RoundTripsAnyValue) {
    Entries entries;
    std::string value;
    // Covers each byte value, NUL included.
    for (int i = 0; i < 256; ++i) value += static_cast<char>(i);
    entries["book"] = value;
    entries["file-key"] = std::string(64, 'a');
    entries["empty"] = "";
    EXPECT_EQ(readBeadText(beadText(entries)), entries);
}

}  // namespace
}  // namespace qm
