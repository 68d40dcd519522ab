#include "keys/gcrypt_init.h"

#include <gcrypt.h>

#include <mutex>
#include <stdexcept>

namespace qm {

void ensureGcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
            throw std::runtime_error("the cryptography library is too old");
        }
        // We never ask libgcrypt for secure memory; our own buffers are wiped where they die.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

}  // namespace qm
