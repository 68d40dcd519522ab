#include "state/bead.h"

#include <stdexcept>
#include <system_error>

#include "keys/base64.h"
#include "keys/wipe.h"
#include "state/files.h"
#include "state/seal.h"

namespace qm {
std::string beadText(const std::map<std::string, std::string>& entries) {
    std::size_t length = 0;
    for (const auto& [key, value] : entries)
        length += key.size() + 2 + 4 * ((value.size() + 2) / 3);
    std::string text;
    text.reserve(length);  // one allocation: no stray copies of secrets from growing
    for (const auto& [key, value] : entries) {
        std::string encoded = base64Encode(value);
        text += key;
        text += '\t';
        text += encoded;
        text += '\n';
        qm::wipe(encoded);
    }
    return text;
}

std::map<std::string, std::string> readBeadText(std::string_view text) {
    std::map<std::string, std::string> entries;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto tab = line.find('\t');
        if (line.empty() || tab == std::string_view::npos) continue;
        auto value = base64Decode(line.substr(tab + 1));
        if (!value) continue;
        std::string& slot = entries[std::string(line.substr(0, tab))];
        qm::wipe(slot);
        slot.assign(value->begin(), value->end());
        qm::wipe(*value);
    }
    return entries;
}

Bead::Bead(std::filesystem::path path) : path_(std::move(path)) { load(); }

Bead::~Bead() { clear(); }

void Bead::clear() {
    for (auto& [key, value] : entries_) qm::wipe(value);
    entries_.clear();
}

void Bead::load() {
    clear();
    const std::string sealed = readWholeFile(path_);
    auto plain = unseal(sealed);
    if (!plain) return;
    entries_ = readBeadText(*plain);
    qm::wipe(*plain);
}

std::optional<std::string> Bead::get(const std::string& key) const {
    const auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

void Bead::set(const std::string& key, std::string_view value) {
    std::string& slot = entries_[key];
    qm::wipe(slot);
    slot.assign(value);
    save();
}

void Bead::setOrUndo(const std::string& key, std::string_view value) {
    std::optional<std::string> before = get(key);
    try {
        set(key, value);
    } catch (...) {
        std::string& slot = entries_[key];
        qm::wipe(slot);
        if (before) {
            slot = std::move(*before);
        } else {
            entries_.erase(key);
        }
        throw;
    }
    if (before) qm::wipe(*before);
}

void Bead::erase(const std::string& key) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) return;
    qm::wipe(found->second);
    entries_.erase(found);
    save();
}

void Bead::save() {
    std::string plain = beadText(entries_);
    WipeOnExit wipePlain(plain);
    const auto sealed = seal(plain);
    if (!sealed) throw std::runtime_error("the bead could not be sealed");
    replaceFile(path_, *sealed);
}

void Bead::wipe() {
    clear();
    destroyFile(path_);
}

}  // namespace qm
