// A small record of named values kept sealed in one file, written through on every change.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "keys/secret_text.h"

namespace qm {

class Bead {
public:
    // Reads and unseals the file when it exists; a file that cannot be read is an empty bead.
    explicit Bead(std::filesystem::path path);
    // The values held in memory wipe themselves; the file stays.
    Bead(const Bead&) = delete;
    Bead& operator=(const Bead&) = delete;

    void load();
    std::optional<SecretText> get(const std::string& key) const;
    // Inserts or replaces, then saves (even when the value was already the same). Memory keeps
    // the change when the save fails.
    void set(const std::string& key, std::string_view value);
    // The same, except that memory goes back to the value before when the save fails: for a
    // caller that must not build on a change the file lacks.
    void setOrUndo(const std::string& key, std::string_view value);
    // Removes the key; saves only when there was one.
    void erase(const std::string& key);
    // Seals and writes the whole record: "the bead could not be sealed" or the file errors.
    void save();
    // Wipes every value and shreds the file, and any "<file>.new" left behind. Throws "could not
    // delete <file name>" when either is still there.
    void wipe();

    const std::filesystem::path& path() const { return path_; }
    const std::map<std::string, SecretText>& entries() const { return entries_; }

private:
    std::filesystem::path path_;
    // Every value is held as a secret: the bead cannot tell which ones are.
    std::map<std::string, SecretText> entries_;
};

// The record's plain text: "key TAB base64(value) LF" for each entry in key order.
SecretText beadText(const std::map<std::string, SecretText>& entries);
// Lines without a TAB or with bad base64 are dropped; a later key replaces an earlier one.
std::map<std::string, SecretText> readBeadText(std::string_view text);

}  // namespace qm
