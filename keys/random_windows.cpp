#include "keys/random.h"

// windows.h first: the other system headers rely on what it defines.
#include <windows.h>

#include <bcrypt.h>

#include <limits>
#include <stdexcept>

namespace qm {

void randomBytes(void* buffer, std::size_t count) {
    if (count > std::numeric_limits<ULONG>::max() ||
        BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(count),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        throw std::runtime_error("this computer gave no random numbers");
    }
}

}  // namespace qm
