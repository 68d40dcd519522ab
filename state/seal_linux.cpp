// AES-256-GCM with a per-user key kept in the user's configuration folder, readable by the user
// alone: the Linux stand-in for DPAPI. File = nonce (12) ‖ ciphertext ‖ tag (16).
#include "state/seal.h"

#include <gcrypt.h>

#include <array>
#include <fstream>
#include <iterator>

#include "keys/gcrypt_init.h"
#include "keys/random.h"
#include "keys/wipe.h"
#include "state/files.h"
#include "state/user_folders.h"

namespace qm {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::string_view kAssociatedData = "Quillmere";

struct SealKey {
    std::array<unsigned char, kKeyBytes> bytes{};
    ~SealKey() { wipe(bytes.data(), bytes.size()); }
};

std::optional<std::filesystem::path> keyPath() {
    const auto base = userFolder("XDG_CONFIG_HOME", ".config");
    if (!base) return std::nullopt;
    return *base / "Quillmere" / "seal-key";
}

bool readKey(const std::filesystem::path& path, SealKey& key) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.read(reinterpret_cast<char*>(key.bytes.data()), kKeyBytes);
    // Exactly 32 bytes: anything else is not a key of ours.
    return in.gcount() == static_cast<std::streamsize>(kKeyBytes) && in.peek() == EOF;
}

// The key, made at the first seal. A key file of the wrong size can open nothing, so it is
// replaced rather than leaving the user unable to save ever again.
bool loadOrMakeKey(SealKey& key) {
    const auto path = keyPath();
    if (!path) return false;
    if (readKey(*path, key)) return true;
    try {
        makePrivateFolder(path->parent_path());
        randomBytes(key.bytes.data(), kKeyBytes);
        replaceFile(*path,
                    std::string_view(reinterpret_cast<const char*>(key.bytes.data()), kKeyBytes));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

class Cipher {
public:
    explicit Cipher(const SealKey& key, const unsigned char* nonce) {
        ensureGcrypt();
        ok_ = gcry_cipher_open(&handle_, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) == 0;
        ok_ =
            ok_ && gcry_cipher_setkey(handle_, key.bytes.data(), kKeyBytes) == 0 &&
            gcry_cipher_setiv(handle_, nonce, kNonceBytes) == 0 &&
            gcry_cipher_authenticate(handle_, kAssociatedData.data(), kAssociatedData.size()) == 0;
    }
    ~Cipher() {
        if (handle_ != nullptr) gcry_cipher_close(handle_);  // wipes the key schedule
    }
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;

    bool ok() const { return ok_; }
    gcry_cipher_hd_t get() const { return handle_; }

private:
    gcry_cipher_hd_t handle_ = nullptr;
    bool ok_ = false;
};

unsigned char* bytesOf(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

std::optional<std::string> seal(std::string_view plain) {
    SealKey key;
    if (!loadOrMakeKey(key)) return std::nullopt;
    std::string sealed(kNonceBytes + plain.size() + kTagBytes, '\0');
    try {
        randomBytes(sealed.data(), kNonceBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    Cipher cipher(key, bytesOf(sealed));
    if (!cipher.ok() || gcry_cipher_final(cipher.get()) != 0 ||
        gcry_cipher_encrypt(cipher.get(), bytesOf(sealed) + kNonceBytes, plain.size(), plain.data(),
                            plain.size()) != 0 ||
        gcry_cipher_gettag(cipher.get(), bytesOf(sealed) + kNonceBytes + plain.size(), kTagBytes) !=
            0) {
        return std::nullopt;
    }
    return sealed;
}

std::optional<std::string> unseal(std::string_view sealed) {
    if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
    SealKey key;
    const auto path = keyPath();
    if (!path || !readKey(*path, key)) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    const std::size_t length = sealed.size() - kNonceBytes - kTagBytes;
    Cipher cipher(key, bytes);
    std::string plain(length, '\0');
    const bool opened =
        cipher.ok() && gcry_cipher_final(cipher.get()) == 0 &&
        gcry_cipher_decrypt(cipher.get(), bytesOf(plain), length, bytes + kNonceBytes, length) ==
            0 &&
        gcry_cipher_checktag(cipher.get(), bytes + kNonceBytes + length, kTagBytes) == 0;
    if (!opened) {
        wipe(plain);
        return std::nullopt;
    }
    return plain;
}

}  // namespace qm
