#include "base/tidy_text.h"

#include <algorithm>

namespace qm {
namespace {

bool isWhiteSpace(unsigned char byte) { return byte <= 0x20 || byte == 0x7F; }
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string_view cutOnCharacter(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && isContinuation(static_cast<unsigned char>(text[end]))) --end;
    return text.substr(0, end);
}

std::string tidyText(std::string_view text) {
    std::string tidy;
    tidy.reserve(std::min(text.size(), kMaxSentenceBytes + 1));
    bool pendingSpace = false;
    for (const char c : text) {
        if (isWhiteSpace(static_cast<unsigned char>(c))) {
            pendingSpace = !tidy.empty();
            continue;
        }
        if (pendingSpace) tidy += ' ';
        pendingSpace = false;
        tidy += c;
        // One byte past the cap is enough to decide where the cut falls.
        if (tidy.size() > kMaxSentenceBytes) break;
    }
    return std::string(cutOnCharacter(tidy, kMaxSentenceBytes));
}

std::string straightenApostrophes(std::string_view text) {
    constexpr std::string_view kCurly = "\xE2\x80\x99";
    std::string straight;
    straight.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at, kCurly.size()) == kCurly) {
            straight += '\'';
            at += kCurly.size();
        } else {
            straight += text[at++];
        }
    }
    return straight;
}

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace qm
