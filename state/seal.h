// Sealing for the current user: only this user on this computer can open what was sealed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "keys/secret_text.h"

namespace qm {

// The sealed bytes, or nothing when the system will not seal.
std::optional<std::string> seal(std::string_view plain);

// The plain text, or nothing for a damaged, foreign or empty sealed text.
std::optional<SecretText> unseal(std::string_view sealed);

// Walking away: once everything sealed is gone, so is what opened it, and the folder that held
// it when nothing else is in it. The next seal starts afresh. False when something stayed.
bool forgetSealKey();

}  // namespace qm
