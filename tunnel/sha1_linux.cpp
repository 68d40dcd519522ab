#include "tunnel/sha1.h"

#include <gcrypt.h>

#include "keys/gcrypt_init.h"

namespace qm {

std::array<unsigned char, 20> sha1(std::string_view bytes) {
    ensureGcrypt();
    std::array<unsigned char, 20> digest{};
    gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), bytes.data(), bytes.size());
    return digest;
}

}  // namespace qm
