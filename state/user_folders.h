// The freedesktop base folders of the user, for the Linux build.
#pragma once

#include <filesystem>
#include <optional>

namespace qm {

// $<variable> when it is an absolute path, else $HOME/<fallback>; nothing without a home.
std::optional<std::filesystem::path> userFolder(const char* variable, const char* fallback);

// Makes the folder (and missing parents) with the last component readable by its owner only.
std::filesystem::path makePrivateFolder(const std::filesystem::path& folder);

}  // namespace qm
