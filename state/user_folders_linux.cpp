#include "state/user_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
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
    // As ssh does with its own folder: one that another user owns or may read or change, or a
    // link to somewhere else, is not used at all; mending it silently could hide an attack.
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        throw std::filesystem::filesystem_error("cannot create directory", folder,
                                                std::error_code(errno, std::generic_category()));
    }
    const std::string name = folder.string();
    if (S_ISLNK(status.st_mode)) {
        throw std::runtime_error("the app will not use " + name +
                                 " because it is a link to another place");
    }
    if (!S_ISDIR(status.st_mode)) {
        throw std::filesystem::filesystem_error("cannot create directory", folder,
                                                std::make_error_code(std::errc::not_a_directory));
    }
    if (status.st_uid != ::geteuid()) {
        throw std::runtime_error("the app will not use " + name +
                                 " because another user owns it");
    }
    if ((status.st_mode & 07777) != 0700) {
        throw std::runtime_error("the app will not use " + name +
                                 " because other users may open it (it must be mode 0700)");
    }
    return folder;
}

}  // namespace qm
