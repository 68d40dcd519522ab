#include "state/seal.h"

// windows.h first: the other system headers rely on what it defines.
#include <windows.h>

#include <dpapi.h>

#include <limits>

#include "keys/wipe.h"

namespace qm {
namespace {

DATA_BLOB blobOf(std::string_view bytes) {
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

bool fits(std::string_view bytes) { return bytes.size() <= std::numeric_limits<DWORD>::max(); }

}  // namespace

// DPAPI's keys are the system's, kept with the user's account: nothing of ours to remove.
bool forgetSealKey() { return true; }

std::optional<std::string> seal(std::string_view plain) {
    if (!fits(plain)) return std::nullopt;
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Quillmere", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
        return std::nullopt;
    }
    std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return sealed;
}

std::optional<SecretText> unseal(std::string_view sealed) {
    if (sealed.empty() || !fits(sealed)) return std::nullopt;
    DATA_BLOB in = blobOf(sealed);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
        return std::nullopt;
    }
    SecretText plain(std::string_view(reinterpret_cast<const char*>(out.pbData), out.cbData));
    wipe(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plain;
}

}  // namespace qm
