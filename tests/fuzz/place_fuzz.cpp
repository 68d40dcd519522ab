#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "servers/exchange.h"
#include "base/place.h"
#include "tests/fuzz/fuzz_input.h"

// A place as stored in the bead: bytes, or seven lines built field by field (each of any length
// up to 1 MiB). What is read is checked for use and reads back the same from its own text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::FuzzInput in(data, size);
    std::string text;
    if ((in.byte() & 1) != 0) {
        const int lines = 6 + in.byte() % 2;
        for (int i = 0; i < lines; ++i) {
            if (i > 0) text += '\n';
            text += in.field();
        }
    } else {
        text = in.rest();
    }
    const auto place = qm::readPlace(text);
    if (!place) return 0;
    qm::usable(*place);
    const auto again = qm::readPlace(qm::placeText(*place));
    if (!again || !(*again == *place)) std::abort();
    return 0;
}
