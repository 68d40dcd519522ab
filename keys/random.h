// The operating system's random generator; the only source of key material.
#pragma once

#include <cstddef>

namespace qm {

// Fills the buffer or throws "this computer gave no random numbers". No fallback generator.
void randomBytes(void* buffer, std::size_t count);

}  // namespace qm
