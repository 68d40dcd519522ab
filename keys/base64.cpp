#include "keys/base64.h"

#include <array>
#include <cstdint>

namespace qm {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> table{};
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}
constexpr auto kDecode = makeDecodeTable();

int valueOf(char c) { return kDecode[static_cast<unsigned char>(c)]; }

// One encoder for both kinds of text: a secret's encoding must never pass through a plain string.
template <class Text>
Text encode(const unsigned char* bytes, std::size_t count) {
    Text out;
    out.reserve(4 * ((count + 2) / 3));
    std::size_t i = 0;
    const auto put = [&out](uint32_t group, int characters) {
        char four[4] = {'=', '=', '=', '='};
        for (int k = 0; k < characters; ++k) four[k] = kAlphabet[group >> (18 - 6 * k) & 63];
        out += std::string_view(four, 4);
        wipe(four, sizeof four);
    };
    for (; i + 3 <= count; i += 3)
        put(uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2], 4);
    if (count - i == 1) put(uint32_t{bytes[i]} << 16, 2);
    if (count - i == 2) put(uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8, 3);
    return out;
}

}  // namespace

std::string base64Encode(const unsigned char* bytes, std::size_t count) {
    return encode<std::string>(bytes, count);
}

SecretText secretBase64(const unsigned char* bytes, std::size_t count) {
    return encode<SecretText>(bytes, count);
}

std::string base64Encode(std::string_view bytes) {
    return base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::optional<std::vector<unsigned char>> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int a = valueOf(text[i]);
        const int b = valueOf(text[i + 1]);
        const bool thirdPad = last && text[i + 2] == '=';
        const bool fourthPad = last && text[i + 3] == '=';
        const int c = thirdPad ? 0 : valueOf(text[i + 2]);
        const int d = fourthPad ? 0 : valueOf(text[i + 3]);
        if (a < 0 || b < 0 || c < 0 || d < 0 || (thirdPad && !fourthPad)) return std::nullopt;
        const uint32_t group =
            uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
        out.push_back(static_cast<unsigned char>(group >> 16));
        if (!thirdPad) out.push_back(static_cast<unsigned char>(group >> 8));
        if (!fourthPad) out.push_back(static_cast<unsigned char>(group));
    }
    return out;
}

}  // namespace qm
