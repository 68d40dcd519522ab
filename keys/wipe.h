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

// Wipes the named text when the scope ends, on return and on exception alike.
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& text) : text_(text) {}
    ~WipeOnExit() { wipe(text_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string& text_;
};

}  // namespace qm
