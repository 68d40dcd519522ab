/*
 * Keeps one binary item in the desktop's keyring, addressed by one schema and a fixed attribute,
 * so that storing, looking up and deleting all mean the same item. Lookups and stores check for a
 * session bus before they call libsecret. Storing and deleting both finish with a fresh lookup, so
 * a true answer rests on what the keyring then gives back. The libsecret calls are synchronous and
 * block the calling thread.
 */
#include "state/secret_service_linux.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "keys/wipe.h"

namespace qm {
namespace {

// The null name ends the attribute list. Being static, the schema outlives every call that is
// handed its address.
const SecretSchema* schema() {
    static const SecretSchema ours = {
        "org.quillmere.SealKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &ours;
}
constexpr char kPurpose[] = "seal-key";

// Secure memory of libsecret's own, wiped when it is let go.
struct Value {
    SecretValue* value;
    ~Value() {
        if (value != nullptr) secret_value_unref(value);
    }
};

}  // namespace

bool sessionBusThere() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A set address is believed without trying to connect. Otherwise the socket is looked for, so
    // a runtime folder of /run/user/1000 means /run/user/1000/bus.
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat bus {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &bus) == 0 && S_ISSOCK(bus.st_mode);
}

Keyring lookUpSealKey(unsigned char* key) {
    if (!sessionBusThere()) return Keyring::Unanswered;
    GError* error = nullptr;
    const Value found{secret_password_lookup_binary_sync(schema(), nullptr, &error, "purpose",
                                                         kPurpose, nullptr)};
    // Tested before the value, because libsecret returns null both for a failure and for no match.
    if (error != nullptr) {
        g_error_free(error);
        return Keyring::Unanswered;
    }
    if (found.value == nullptr) return Keyring::Absent;
    gsize length = 0;
    const gchar* bytes = secret_value_get(found.value, &length);
    // Not a key of ours: as good as none, and replaced by the next one stored.
    if (bytes == nullptr || length != kSealKeyBytes) return Keyring::Absent;
    std::memcpy(key, bytes, kSealKeyBytes);
    return Keyring::Found;
}

bool storeSealKey(const unsigned char* key) {
    if (!sessionBusThere()) return false;
    {
        const Value value{secret_value_new(reinterpret_cast<const gchar*>(key), kSealKeyBytes,
                                           "application/octet-stream")};
        GError* error = nullptr;
        const gboolean stored = secret_password_store_binary_sync(
            schema(), SECRET_COLLECTION_DEFAULT, kSealKeyLabel, value.value, nullptr, &error,
            "purpose", kPurpose, nullptr);
        if (error != nullptr) g_error_free(error);
        if (!stored) return false;
    }
    unsigned char again[kSealKeyBytes];
    // The comparison runs only after Found, since otherwise the buffer was never filled.
    const bool same = lookUpSealKey(again) == Keyring::Found &&
                      std::memcmp(again, key, kSealKeyBytes) == 0;
    wipe(again, sizeof again);
    return same;
}

bool deleteSealKey() {
    // Where no keyring answers, the key was a file all along, as every seal here saw it.
    unsigned char before[kSealKeyBytes];
    const Keyring found = lookUpSealKey(before);
    wipe(before, sizeof before);
    if (found != Keyring::Found) return true;
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "purpose", kPurpose, nullptr);
    // The error decides here, not the returned boolean, which is also false when nothing was
    // removed.
    if (error != nullptr) {
        g_error_free(error);
        return false;
    }
    unsigned char left[kSealKeyBytes];
    const Keyring after = lookUpSealKey(left);
    wipe(left, sizeof left);
    return after != Keyring::Found;
}

}  // namespace qm
