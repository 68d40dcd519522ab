// The one type for a secret in the clear (a key, a shared secret, a configuration with keys in
// it, a bead's unsealed text or values): every buffer it ever used is zeroed before it goes back
// to the heap, and what it holds is zeroed when it dies, whether its owner returns or throws.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "keys/wipe.h"

namespace qm {

// An allocator that zeroes memory before handing it back to the one underneath, so that a text
// growing into a new buffer leaves no copy of its secret in the old one.
template <class T, class Base = std::allocator<T>>
struct WipingAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other =
            WipingAllocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
    };

    WipingAllocator() noexcept = default;
    template <class U, class B>
    WipingAllocator(const WipingAllocator<U, B>&) noexcept {}
    T* allocate(std::size_t count) { return Base().allocate(count); }
    void deallocate(T* pointer, std::size_t count) noexcept {
        wipe(pointer, count * sizeof(T));
        Base().deallocate(pointer, count);
    }
    template <class U, class B>
    bool operator==(const WipingAllocator<U, B>&) const noexcept {
        return true;
    }
};

class SecretText {
public:
    using Storage = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

    SecretText() = default;
    // Copying into a secret is always safe; copying out of one is spelled out by the caller.
    SecretText(std::string_view text) : text_(text) {}
    SecretText(const std::string& text) : text_(text) {}
    SecretText(const char* text) : text_(text) {}
    // Raw secret bytes (a seed, a scalar): count zero bytes to fill through bytes().
    static SecretText zeros(std::size_t count) {
        SecretText made;
        made.text_.assign(count, '\0');
        return made;
    }

    SecretText(const SecretText& other) : text_(other.text_) {}
    SecretText& operator=(const SecretText& other) {
        if (this != &other) {
            clear();
            text_ = other.text_;
        }
        return *this;
    }
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.clear(); }
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            clear();
            text_ = std::move(other.text_);
            other.clear();
        }
        return *this;
    }
    // The short-text buffer lives inside the object, where no allocator sees it.
    ~SecretText() { clear(); }

    SecretText& operator+=(std::string_view more) {
        text_.append(more);
        return *this;
    }
    SecretText& operator+=(char more) {
        text_.push_back(more);
        return *this;
    }
    void reserve(std::size_t count) { text_.reserve(count); }
    void clear() noexcept {
        wipe(text_.data(), text_.capacity());
        text_.clear();
    }

    std::string_view view() const noexcept { return text_; }
    operator std::string_view() const noexcept { return text_; }
    const char* data() const noexcept { return text_.data(); }
    unsigned char* bytes() noexcept { return reinterpret_cast<unsigned char*>(text_.data()); }
    const unsigned char* bytes() const noexcept {
        return reinterpret_cast<const unsigned char*>(text_.data());
    }
    std::size_t size() const noexcept { return text_.size(); }
    std::size_t capacity() const noexcept { return text_.capacity(); }
    bool empty() const noexcept { return text_.empty(); }

    friend bool operator==(const SecretText& secret, std::string_view text) noexcept {
        return secret.view() == text;
    }

private:
    Storage text_;
};

}  // namespace qm
