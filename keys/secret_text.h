// Text that holds a secret in the clear (a configuration with keys in it): every buffer it ever
// used is zeroed before it goes back to the heap, and what it holds is zeroed when it dies.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "keys/wipe.h"

namespace qm {

// An allocator that zeroes memory before giving it back, so that a string growing into a new
// buffer leaves no copy of its secret in the old one.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* pointer, std::size_t count) noexcept {
        wipe(pointer, count * sizeof(T));
        std::allocator<T>().deallocate(pointer, count);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

class SecretText {
public:
    using Storage = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

    SecretText() = default;
    explicit SecretText(std::string_view text) : text_(text) {}
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.clear(); }
    SecretText& operator=(SecretText&& other) noexcept {
        clear();
        text_ = std::move(other.text_);
        other.clear();
        return *this;
    }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    // The short-string buffer lives inside the object, where no allocator sees it.
    ~SecretText() { clear(); }

    SecretText& operator+=(std::string_view more) {
        text_.append(more);
        return *this;
    }
    void reserve(std::size_t count) { text_.reserve(count); }
    void clear() noexcept {
        wipe(text_.data(), text_.capacity());
        text_.clear();
    }

    std::string_view view() const noexcept { return text_; }
    const char* data() const noexcept { return text_.data(); }
    std::size_t size() const noexcept { return text_.size(); }
    bool empty() const noexcept { return text_.empty(); }

private:
    Storage text_;
};

}  // namespace qm
