// Standard base64 (RFC 4648, "+" and "/", "=" padding, no line breaks), decoded strictly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keys/secret_text.h"

namespace qm {

std::string base64Encode(std::string_view bytes);
std::string base64Encode(const unsigned char* bytes, std::size_t count);
// The same encoding of secret bytes, kept in a secret's storage.
SecretText secretBase64(const unsigned char* bytes, std::size_t count);

// Nothing when the text is not acceptable base64; an empty vector for empty text.
std::optional<std::vector<unsigned char>> base64Decode(std::string_view text);

}  // namespace qm
