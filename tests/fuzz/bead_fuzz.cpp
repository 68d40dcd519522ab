#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "state/bead.h"
#include "state/seal.h"
#include "tests/fuzz/fuzz_input.h"

// A bead file is unsealed, then read as text: both halves get any bytes, given as they are or
// built from a repeated piece (any length up to 1 MiB).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::FuzzInput in(data, size);
    const std::string bytes = (in.byte() & 1) != 0 ? in.field() : std::string(in.rest());
    if (qm::unseal(bytes)) std::abort();  // forging a seal is not something fuzzing may do
    const auto entries = qm::readBeadText(bytes);
    if (qm::readBeadText(qm::beadText(entries)) != entries) std::abort();
    return 0;
}
