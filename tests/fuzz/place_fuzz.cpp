#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "servers/place.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto place = qm::readPlace(text);
    if (!place) return 0;
    // A place read back from its own text is the same place.
    const auto again = qm::readPlace(qm::placeText(*place));
    if (!again || !(*again == *place)) std::abort();
    return 0;
}
