// WireGuard's X25519 key pair, handled as base64 text of 32 bytes (44 characters).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "keys/secret_text.h"

namespace qm {

// A new clamped private key; throws "this computer gave no random numbers".
SecretText newPrivateKey();

// The public key of a private key text; nothing when the text is not base64 of 32 bytes.
std::optional<std::string> publicKeyOf(std::string_view privateKey);

}  // namespace qm
