#include "state/user_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace qm {

std::optional<std::filesystem::path> userFolder(const char* variable, const char* fallback) {
    // A relative value is not a base folder; the freedesktop rules say to ignore it.
    const char* own = std::getenv(variable);
    if (own != nullptr && own[0] == '/') return std::filesystem::path(own);
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::nullopt;
    return std::filesystem::path(home) / fallback;
}

std::filesystem::path makePrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::filesystem::filesystem_error("cannot create directory", folder,
                                                std::error_code(errno, std::generic_category()));
    }
    if (!std::filesystem::is_directory(folder)) {
        throw std::filesystem::filesystem_error("cannot create directory", folder,
                                                std::make_error_code(std::errc::not_a_directory));
    }
    return folder;
}

}  // namespace qm
