// AES-256-GCM with a per-user key: the Linux stand-in for DPAPI. The key lives in the desktop's
// Secret Service, unlocked at login, so that a copy of the home folder opens nothing; where no
// Secret Service answers (a server, a bare session), in a file of the user's configuration folder
// that only the user can read. A file key from before moves into the keyring at its first use.
// Sealed = nonce (12) ‖ ciphertext ‖ tag (16).
#include "state/seal.h"

#include <fcntl.h>
#include <gcrypt.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "keys/gcrypt_init.h"
#include "keys/random.h"
#include "keys/wipe.h"
#include "state/durable_file.h"
#include "state/files.h"
#include "state/secret_service_linux.h"
#include "state/user_folders.h"

namespace qm {
namespace {

constexpr std::size_t kKeyBytes = kSealKeyBytes;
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

enum class KeyFile { Read, Absent, WrongSize, Unreadable };

// Straight into the wiped key: a buffered stream would leave a copy of it in its own buffer.
KeyFile readKey(const std::filesystem::path& path, SealKey& key) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? KeyFile::Absent : KeyFile::Unreadable;
    std::size_t got = 0;
    unsigned char extra = 0;
    bool failed = false;
    // Exactly 32 bytes: anything else is not a key of ours. One byte more tells a longer file.
    while (!failed) {
        unsigned char* into = got < kKeyBytes ? key.bytes.data() + got : &extra;
        const ssize_t done = ::read(fd, into, got < kKeyBytes ? kKeyBytes - got : 1);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            failed = done < 0;
            break;
        }
        got += static_cast<std::size_t>(done);
        if (got > kKeyBytes) break;
    }
    ::close(fd);
    if (failed) return KeyFile::Unreadable;
    return got == kKeyBytes ? KeyFile::Read : KeyFile::WrongSize;
}

// The whole key is written under a name of its own first, then given the key's name: another
// instance looking at that moment finds no key or a whole one, never a part. A new key is
// linked, so that one another instance made meanwhile is never replaced; a key of the wrong
// size opens nothing and is renamed over.
void placeNewKey(const std::filesystem::path& path, bool replace) {
    SealKey fresh;
    randomBytes(fresh.bytes.data(), kKeyBytes);
    const std::filesystem::path temporary = path.string() + "." + randomHex(8);
    {
        DurableFile file(systemFileCalls(), temporary, DurableFile::Mode::Create);
        if (!(file.isOpen() && file.write(fresh.bytes.data(), kKeyBytes) && file.commit())) {
            shredFile(temporary);
            throw std::runtime_error("could not write seal-key");
        }
    }
    if (replace) {
        if (::rename(temporary.c_str(), path.c_str()) != 0) shredFile(temporary);
    } else if (::link(temporary.c_str(), path.c_str()) == 0) {
        ::unlink(temporary.c_str());  // the key's own name holds the bytes now: no zeros here
    } else {
        shredFile(temporary);  // another instance's key won, or none could be made
    }
    systemFileCalls().flushFolder(path.parent_path());
}

// The file key, made at the first seal. A key file of the wrong size can open nothing, so it is
// replaced rather than leaving the user unable to save ever again; one that cannot be read is
// left alone, since every sealed file depends on it.
bool loadOrMakeFileKey(SealKey& key) {
    const auto path = keyPath();
    if (!path) return false;
    const KeyFile found = readKey(*path, key);
    if (found == KeyFile::Read) return true;
    if (found == KeyFile::Unreadable) return false;
    try {
        makePrivateFolder(path->parent_path());
        placeNewKey(*path, found == KeyFile::WrongSize);
    } catch (const std::exception&) {
        return false;
    }
    // Whichever key got the name, this instance or another one at the same moment, is the key.
    return readKey(*path, key) == KeyFile::Read;
}

// A file key moves into the keyring, once the keyring holds exactly its bytes: nothing sealed with
// it is lost. The file goes then, and its folder if nothing else is in it.
void moveIntoKeyring(const SealKey& key, const std::filesystem::path& path) {
    if (!storeSealKey(key.bytes.data())) return;
    shredFile(path);
    std::error_code ignored;
    std::filesystem::remove(path.parent_path(), ignored);  // only when empty
}

// The keys that may open what was sealed: the keyring's, and a file key that could not move in
// (written while no keyring answered, or left by a move that failed halfway).
int openingKeys(SealKey (&keys)[2]) {
    int count = 0;
    const Keyring keyring = lookUpSealKey(keys[0].bytes.data());
    if (keyring == Keyring::Found) ++count;
    const auto path = keyPath();
    if (path && readKey(*path, keys[count]) == KeyFile::Read) {
        if (keyring == Keyring::Absent) moveIntoKeyring(keys[count], *path);
        ++count;
    }
    return count;
}

// The key a new seal uses: the keyring's, made there at the first seal; the file's where no
// keyring answers or the keyring would not take it.
bool loadOrMakeKey(SealKey& key) {
    const Keyring keyring = lookUpSealKey(key.bytes.data());
    if (keyring == Keyring::Found) return true;
    const auto path = keyPath();
    if (keyring == Keyring::Absent && path) {
        const KeyFile file = readKey(*path, key);
        if (file == KeyFile::Read) {
            moveIntoKeyring(key, *path);
            return true;
        }
        if (file == KeyFile::Unreadable) return false;
        try {
            randomBytes(key.bytes.data(), kKeyBytes);
        } catch (const std::exception&) {
            return false;
        }
        if (storeSealKey(key.bytes.data())) return true;
    }
    return loadOrMakeFileKey(key);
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

bool forgetSealKey() {
    const bool deleted = deleteSealKey();
    const auto path = keyPath();
    if (!path) return deleted;
    const bool shredded = shredFile(*path);
    std::error_code ignored;
    std::filesystem::remove(path->parent_path(), ignored);  // only when empty
    return deleted && shredded;
}

std::optional<SecretText> unseal(std::string_view sealed) {
    if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
    SealKey keys[2];
    const int count = openingKeys(keys);
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    const std::size_t length = sealed.size() - kNonceBytes - kTagBytes;
    for (int i = 0; i < count; ++i) {
        Cipher cipher(keys[i], bytes);
        SecretText plain = SecretText::zeros(length);
        const bool opened =
            cipher.ok() && gcry_cipher_final(cipher.get()) == 0 &&
            gcry_cipher_decrypt(cipher.get(), plain.bytes(), length, bytes + kNonceBytes,
                                length) == 0 &&
            gcry_cipher_checktag(cipher.get(), bytes + kNonceBytes + length, kTagBytes) == 0;
        if (opened) return plain;
    }
    return std::nullopt;
}

}  // namespace qm
