/*
 * Keeps named secrets in a map and mirrors them to one sealed file. Saving turns the map into
 * text, seals it and replaces the file; loading runs the same path backwards. Changes reach memory
 * first and the file second, so the two can differ after a failed save unless setOrUndo is used.
 */
#include "state/bead.h"

#include <stdexcept>
#include <system_error>

#include "keys/base64.h"
#include "keys/wipe.h"
#include "state/files.h"
#include "state/seal.h"

namespace qm {
SecretText beadText(const std::map<std::string, SecretText>& entries) {
    std::size_t length = 0;
    // Adds up the exact length so the text need not grow while it is filled. The 2 is for the TAB
    // and LF: a 3-character key with a 5-byte value takes 3 + 2 + 4 * 2 = 13.
    for (const auto& [key, value] : entries)
        length += key.size() + 2 + 4 * ((value.size() + 2) / 3);
    SecretText text;
    text.reserve(length);
    for (const auto& [key, value] : entries) {
        text += key;
        text += "\t";
        text += secretBase64(value.bytes(), value.size());
        text += "\n";
    }
    return text;
}

std::map<std::string, SecretText> readBeadText(std::string_view text) {
    std::map<std::string, SecretText> entries;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without LF is still read: the rest becomes empty and the loop ends after it.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto tab = line.find('\t');
        if (line.empty() || tab == std::string_view::npos) continue;
        auto value = base64Decode(line.substr(tab + 1));
        if (!value) continue;
        entries[std::string(line.substr(0, tab))] =
            std::string_view(reinterpret_cast<const char*>(value->data()), value->size());
        qm::wipe(*value);
    }
    return entries;
}

Bead::Bead(std::filesystem::path path) : path_(std::move(path)) { load(); }

void Bead::load() {
    entries_.clear();
    const std::string sealed = readWholeFile(path_);
    const auto plain = unseal(sealed);
    if (plain) entries_ = readBeadText(*plain);
}

std::optional<SecretText> Bead::get(const std::string& key) const {
    const auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

void Bead::set(const std::string& key, std::string_view value) {
    entries_[key] = value;
    save();
}

void Bead::setOrUndo(const std::string& key, std::string_view value) {
    // Taken before set() overwrites the entry. No value here means the key was new, so undoing
    // must erase it rather than restore it.
    std::optional<SecretText> before = get(key);
    try {
        set(key, value);
    } catch (...) {
        if (before) {
            entries_[key] = std::move(*before);
        } else {
            entries_.erase(key);
        }
        throw;
    }
}

void Bead::erase(const std::string& key) {
    if (entries_.erase(key) == 0) return;
    save();
}

void Bead::save() {
    const SecretText plain = beadText(entries_);
    // Sealing comes before the file is touched, so a failure here leaves the old file in place.
    const auto sealed = seal(plain);
    if (!sealed) throw std::runtime_error("the bead could not be sealed");
    replaceFile(path_, *sealed);
}

void Bead::wipe() {
    // Memory is cleared first, so the values are gone even when destroyFile throws.
    entries_.clear();
    destroyFile(path_);
}

}  // namespace qm
