#include "keys/random.h"

#include <vector>

#include "keys/wipe.h"

namespace qm {

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randomBytes(raw.data(), raw.size());
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : raw) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    wipe(raw);
    return text;
}

}  // namespace qm
