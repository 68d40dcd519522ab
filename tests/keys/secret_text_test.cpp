#include "keys/secret_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "keys/base64.h"
#include "keys/quantum_keys.h"
#include "keys/wireguard_keys.h"
#include "tests/support/freed_block.h"

namespace qm {
namespace {

const std::string kShort = "short key";  // held inside the object
const std::string kLong = "PrivateKey = kT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UA=";  // heap

// The first byte that is not zero, or -1.
long firstNonZero(const void* bytes, std::size_t count) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i)
        if (at[i] != 0) return static_cast<long>(i);
    return -1;
}

TEST(SecretText, ClearZeroesEveryByteUpToItsCapacity) {
    for (const std::string& secret : {kShort, kLong}) {
        SecretText text(secret);
        const char* buffer = text.data();
        const std::size_t capacity = text.capacity();
        text.clear();
        ASSERT_EQ(text.data(), buffer) << secret;  // the same buffer, still ours to read
        EXPECT_EQ(firstNonZero(buffer, capacity), -1) << secret;
    }
}

// Storage for a SecretText placed by hand, so that its bytes can be read after it died
// without touching freed memory.
struct alignas(SecretText) Arena {
    unsigned char bytes[sizeof(SecretText)];
};

TEST(SecretText, ZeroesItsShortBufferWhenItDies) {
    Arena arena;
    auto* text = new (arena.bytes) SecretText(kShort);
    const auto offset = reinterpret_cast<const unsigned char*>(text->data()) - arena.bytes;
    const std::size_t capacity = text->capacity();
    ASSERT_TRUE(offset >= 0 && offset + capacity <= sizeof arena.bytes) << "not held inside";
    text->~SecretText();
    EXPECT_EQ(firstNonZero(arena.bytes + offset, capacity), -1);
}

TEST(SecretText, ZeroesItsHeapBufferWhenItDies) {
    test::FreedBlockWatch watch;
    {
        const SecretText text(kLong);
        watch.watch(text.data(), text.capacity());
    }
    EXPECT_EQ(watch.zeroWhenFreed(), true);
}

// Counts the blocks handed back to it and those that still held a byte.
template <class T>
struct CheckingAllocator {
    using value_type = T;
    static inline int blocks = 0;
    static inline int dirty = 0;
    CheckingAllocator() noexcept = default;
    template <class U>
    CheckingAllocator(const CheckingAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* pointer, std::size_t count) noexcept {
        ++blocks;
        if (firstNonZero(pointer, count * sizeof(T)) != -1) ++dirty;
        std::allocator<T>().deallocate(pointer, count);
    }
    template <class U>
    bool operator==(const CheckingAllocator<U>&) const noexcept {
        return true;
    }
};

TEST(WipingAllocator, HandsBackOnlyZeros) {
    using Checked =
        std::basic_string<char, std::char_traits<char>, WipingAllocator<char, CheckingAllocator<char>>>;
    CheckingAllocator<char>::blocks = CheckingAllocator<char>::dirty = 0;
    {
        Checked text(kLong);
        text += kLong + kLong;  // grows into a new block: the old one goes back full
        EXPECT_EQ(CheckingAllocator<char>::blocks, 1);
    }
    EXPECT_EQ(CheckingAllocator<char>::blocks, 2);
    EXPECT_EQ(CheckingAllocator<char>::dirty, 0);
}

TEST(SecretText, GrowsCopiesAndMovesWithoutLosingText) {
    SecretText text("[Interface]\n");
    for (int i = 0; i < 50; ++i) text += kLong + "\n";
    EXPECT_EQ(text.size(), 12u + 50u * (kLong.size() + 1));
    SecretText copy(text);
    EXPECT_EQ(copy, text);
    SecretText moved(std::move(text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(moved, copy);
    EXPECT_EQ(moved.view().substr(0, 12), "[Interface]\n");
    moved.clear();
    EXPECT_TRUE(moved.empty());
}

// Makes a secret, then throws while it is held, as a later step of its owner would: whether
// its heap buffer held only zeros when it went back.
std::optional<bool> zeroWhenItsOwnerThrows(const std::function<SecretText()>& make) {
    test::FreedBlockWatch watch;
    try {
        const SecretText secret = make();
        EXPECT_GT(secret.size(), SecretText().capacity()) << "not on the heap";
        watch.watch(secret.data(), secret.capacity());
        throw std::runtime_error("a later step failed");
    } catch (const std::runtime_error&) {
    }
    return watch.zeroWhenFreed();
}

TEST(SecretText, EverySecretTheKeysMakeIsZeroWhenItsOwnerThrows) {
    EXPECT_EQ(zeroWhenItsOwnerThrows([] { return newPrivateKey(); }), true);
    QuantumKeyPair pair;
    newQuantumKeyPair(pair);
    const std::string ciphertext = base64Encode(std::string(kCiphertextBytes, 'c'));
    EXPECT_EQ(zeroWhenItsOwnerThrows([&] { return decapsulate(pair, ciphertext).value(); }), true);
    const unsigned char raw[32] = {1, 2, 3};
    EXPECT_EQ(zeroWhenItsOwnerThrows([&] { return secretBase64(raw, sizeof raw); }), true);
}

}  // namespace
}  // namespace qm
