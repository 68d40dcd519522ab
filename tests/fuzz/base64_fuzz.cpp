#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keys/base64.h"

// Whatever decodes must encode back to the same text, but for the unread padding bits.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = qm::base64Decode(text);
    if (!decoded) return 0;
    const auto again = qm::base64Encode(decoded->data(), decoded->size());
    if (again.size() != text.size()) std::abort();
    const auto redecoded = qm::base64Decode(again);
    if (!redecoded || *redecoded != *decoded) std::abort();
    return 0;
}
