// Tidying of typed and received sentences, shared by the companion and the chat exchange.
#pragma once

#include <string>
#include <string_view>

namespace qm {

inline constexpr std::size_t kMaxSentenceBytes = 1200;

// Bytes 0x00-0x20 and 0x7F are white space: trimmed at both ends, each inner run made one space;
// then cut to 1200 bytes on a UTF-8 character boundary.
std::string tidyText(std::string_view text);

// Cuts text to at most limit bytes without splitting a UTF-8 character.
std::string_view cutOnCharacter(std::string_view text, std::size_t limit);

// Every right single quotation mark (U+2019) becomes an apostrophe; other quotes stay.
std::string straightenApostrophes(std::string_view text);

// Only the 26 ASCII capitals change, so byte positions stay the same.
std::string asciiLower(std::string_view text);

}  // namespace qm
