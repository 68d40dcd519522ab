#include "server/account_details.h"

#include "base/utc_today.h"

namespace qm::server {
namespace {

// The code point at `at` and its length in bytes, or length 0 for bytes that are not UTF-8
// (cut, overlong, a surrogate, past U+10FFFF).
struct Decoded {
    char32_t point = 0;
    std::size_t length = 0;
};

Decoded decode(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80) return {first, 1};
    std::size_t length = first >= 0xF0 && first <= 0xF4 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 && first < 0xE0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return {};
    char32_t point = first & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {};
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return {};
    return {point, length};
}

// Control characters, and the format characters that print nothing but change what is around
// them (a direction override can make a label seem to say something else).
bool unprintable(char32_t point) {
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0xAD || point == 0x061C ||
           point == 0x180E || (point >= 0x200B && point <= 0x200F) || (point >= 0x2028 && point <= 0x202E) ||
           (point >= 0x2060 && point <= 0x206F) || point == 0xFEFF || (point >= 0xFFF9 && point <= 0xFFFB);
}

}  // namespace

std::optional<std::string> labelProblem(std::string_view label) {
    if (label.empty()) return "a label needs at least one character";
    if (label.size() > kMaxLabelBytes) return "a label may be at most 100 bytes long";
    if (label.front() == ' ' || label.back() == ' ') return "a label may not begin or end with a space";
    for (std::size_t at = 0; at < label.size();) {
        const Decoded decoded = decode(label, at);
        if (decoded.length == 0) return "a label must be UTF-8 text";
        if (unprintable(decoded.point))
            return "a label may hold no control or invisible formatting character (no tab or newline either)";
        at += decoded.length;
    }
    return std::nullopt;
}

std::optional<std::string> expiryProblem(std::string_view date, std::string_view today) {
    // dayAfter reads the date form every store compares, and has nothing for a text not in it.
    if (dayAfter(date).empty()) return "the last day must be a date as YYYY-MM-DD, such as 2027-06-30";
    if (date < today)
        return "the last day " + std::string(date) + " has passed (today is " + std::string(today) +
               " in UTC): the account could never be used";
    return std::nullopt;
}

std::string printableLabel(std::string_view stored) {
    std::string shown;
    for (std::size_t at = 0; at < stored.size() && shown.size() < kMaxLabelBytes;) {
        const Decoded decoded = decode(stored, at);
        if (decoded.length == 0 || unprintable(decoded.point)) {
            shown += '?';
            at += decoded.length == 0 ? 1 : decoded.length;
            continue;
        }
        shown.append(stored.substr(at, decoded.length));
        at += decoded.length;
    }
    return shown;
}

}  // namespace qm::server
