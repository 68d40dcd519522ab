// Reads a fuzzer's bytes as the fields of an answer, front to back, so that a few bytes can
// stand for a field of any length up to the reader's cap ("30,000 letters and :1" is a dozen
// bytes): a field is one to three scale bytes, a 24-bit length, a piece repeated to that length,
// and a tail.
// Bytes past the end read as zero. Seeds in tests/fuzz/corpus are written in this layout.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::fuzz {

// The longest answer the network layer hands on; also the longest local file worth trying.
inline constexpr std::size_t kLongestField = std::size_t{1} << 20;

// The byte that stretches a field. It is looked up, never compared with the input: a fuzzer
// offers every constant it sees compared everywhere, and long fields would stop being rare.
inline constexpr std::uint8_t kStretch = 0xA7;
inline constexpr auto kStretches = [] {
    std::array<bool, 256> table{};
    table[kStretch] = true;
    return table;
}();

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    std::string bytes(std::size_t count) {
        count = std::min(count, size_ - at_);
        std::string out(reinterpret_cast<const char*>(data_) + at_, count);
        at_ += count;
        return out;
    }

    // Everything not read yet.
    std::string_view rest() const {
        return {reinterpret_cast<const char*>(data_) + at_, size_ - at_};
    }

    // A text of any length up to cap: mostly up to 320 bytes (around every validator's limit),
    // sometimes up to 4 KiB (past every cut), now and then up to 64 KiB or the cap itself. The
    // long ones are rare on purpose: a field of a mebibyte costs as much as a thousand short runs.
    std::string field(std::size_t cap = kLongestField) {
        std::size_t limit = 320;
        if (kStretches[byte()]) {
            // Then itself again: up to the cap; the byte below it: up to 64 KiB.
            const std::uint8_t again = byte();
            limit = kStretches[again] ? cap : kStretches[again ^ 1] ? 65536 : 4096;
        }
        limit = std::min(limit, cap);
        std::size_t length = std::size_t{byte()} << 16;
        length |= std::size_t{byte()} << 8;
        length |= byte();
        length %= limit + 1;
        const std::string piece = bytes(byte() % 65);
        const std::string tail = bytes(byte() % 65);
        std::string out;
        out.reserve(length + tail.size());
        while (!piece.empty() && out.size() < length) {
            out.append(piece, 0, std::min(piece.size(), length - out.size()));
        }
        out += tail;
        if (out.size() > cap) out.resize(cap);
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace qm::fuzz
