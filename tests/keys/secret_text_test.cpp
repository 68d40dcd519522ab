#include "keys/secret_text.h"

#include <gtest/gtest.h>

#include <new>

namespace qm {
namespace {

// Storage for a SecretText placed by hand, so that its bytes can be read after it died
// without touching freed memory.
struct alignas(SecretText) Arena {
    unsigned char bytes[sizeof(SecretText)];
};

TEST(SecretText, ZeroesItsShortBufferWhenItDies) {
    Arena arena;
    auto* text = new (arena.bytes) SecretText("short key");
    text->~SecretText();
    const std::string_view raw(reinterpret_cast<const char*>(arena.bytes), sizeof arena.bytes);
    EXPECT_EQ(raw.find("short key"), std::string_view::npos);
}

TEST(SecretText, GrowsAndMovesWithoutLosingText) {
    SecretText text("[Interface]\n");
    for (int i = 0; i < 50; ++i)
        text += "PrivateKey = kT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UA=\n";
    EXPECT_EQ(text.size(), 12u + 50u * 58u);
    SecretText moved(std::move(text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(moved.view().substr(0, 12), "[Interface]\n");
    moved.clear();
    EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace qm
