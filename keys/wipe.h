// Zeroing of secret buffers in a way the compiler may not remove.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qm {

void wipe(void* buffer, std::size_t count);

// Zero a text's whole storage, then empty it.
inline void wipe(std::string& text) {
    wipe(text.data(), text.capacity());
    text.clear();
}

inline void wipe(std::vector<unsigned char>& bytes) {
    wipe(bytes.data(), bytes.capacity());
    bytes.clear();
}

}  // namespace qm
