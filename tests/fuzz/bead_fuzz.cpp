#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "state/bead.h"
#include "state/seal.h"

// A bead file is unsealed, then read as text: both halves get any bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (qm::unseal(bytes)) std::abort();  // forging a seal is not something fuzzing may do
    const auto entries = qm::readBeadText(bytes);
    if (qm::readBeadText(qm::beadText(entries)) != entries) std::abort();
    return 0;
}
