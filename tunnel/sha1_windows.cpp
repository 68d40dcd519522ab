#include "tunnel/sha1.h"

#include <windows.h>
#include <wincrypt.h>

#include <limits>
#include <stdexcept>

namespace qm {

std::array<unsigned char, 20> sha1(std::string_view bytes) {
    std::array<unsigned char, 20> digest{};
    DWORD size = static_cast<DWORD>(digest.size());
    const bool hashed =
        bytes.size() <= std::numeric_limits<DWORD>::max() &&
        CryptHashCertificate(0, CALG_SHA1, 0, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size()), digest.data(), &size) &&
        size == digest.size();
    if (!hashed) throw std::runtime_error("Windows could not compute the certificate's SHA-1.");
    return digest;
}

}  // namespace qm
