// The operating system's random generator; the only source of key material.
#pragma once

#include <cstddef>
#include <string>

namespace qm {

// Fills the buffer or throws "this computer gave no random numbers". No fallback generator.
void randomBytes(void* buffer, std::size_t count);

// Lowercase hex of that many fresh random bytes: names that must not be guessed, account keys,
// grant ids.
std::string randomHex(std::size_t bytes);

}  // namespace qm
