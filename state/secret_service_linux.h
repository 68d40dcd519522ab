// The desktop's Secret Service (GNOME Keyring, KWallet through its bridge), which keeps the seal
// key in the user's default collection, unlocked at login, instead of in a file beside the data.
#pragma once

#include <cstddef>

namespace qm {

inline constexpr std::size_t kSealKeyBytes = 32;
// How the item is named where a person sees it (Passwords and Keys, KWallet).
inline constexpr char kSealKeyLabel[] = "Quillmere seal key";

enum class Keyring {
    Found,      // the key is in the keyring
    Absent,     // the keyring answers, and holds no key of ours
    Unanswered  // no Secret Service here (no session bus, a server, a bare session)
};

// Whether a session bus is already there to be asked. Only such a bus is used: GLib would
// otherwise start one of its own through X11, and with it a keyring that asks for a new password
// in the middle of a save.
bool sessionBusThere();

// Fills key (32 bytes) when Found.
Keyring lookUpSealKey(unsigned char* key);
// Stores the key in the default collection, and reads it back: true only when the keyring now
// holds exactly these bytes.
bool storeSealKey(const unsigned char* key);
// True when the keyring holds no key of ours afterwards, or no keyring answers (the key was then a
// file, as every seal in this session saw it).
bool deleteSealKey();

}  // namespace qm
