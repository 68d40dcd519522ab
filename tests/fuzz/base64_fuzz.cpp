#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "keys/base64.h"
#include "tests/fuzz/fuzz_input.h"

// Whatever decodes must encode back to the same text, but for the unread padding bits. The text
// is bytes, or built from a repeated piece (any length up to 1 MiB, an answer's cap).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::FuzzInput in(data, size);
    const std::string text = (in.byte() & 1) != 0 ? in.field() : std::string(in.rest());
    const auto decoded = qm::base64Decode(text);
    if (!decoded) return 0;
    const auto again = qm::base64Encode(decoded->data(), decoded->size());
    if (again.size() != text.size()) std::abort();
    const auto redecoded = qm::base64Decode(again);
    if (!redecoded || *redecoded != *decoded) std::abort();
    return 0;
}
