// The freedesktop base folders of the user, for the Linux build.
#pragma once

#include <filesystem>
#include <optional>

namespace qm {

// $<variable> when it is an absolute path, else $HOME/<fallback>; nothing without a home.
std::optional<std::filesystem::path> userFolder(const char* variable, const char* fallback);

// Makes the folder (and missing parents) with the last component readable by its owner only.
// Refuses with a sentence an existing one that is a link, that another user owns, or whose
// mode is not 0700.
std::filesystem::path makePrivateFolder(const std::filesystem::path& folder);

}  // namespace qm
