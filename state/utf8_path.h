#pragma once

#include <filesystem>
#include <string>

namespace qm {

// A path as the program's UTF-8 text, for messages (paths are UTF-16 on Windows).
inline std::string utf8Text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace qm
