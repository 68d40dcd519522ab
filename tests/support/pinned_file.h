// A file that cannot be written or deleted for a while, even by root: the stand-in for a file
// another program holds open, a read-only disk, or a device error.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace qm::test {

// Runs the work while the file is pinned and answers what the work answered; nothing when this
// machine cannot pin a file. On Linux the work runs in a child process whose mount namespace
// holds the file as a read-only bind mount of itself, so only the answer comes back; on
// Windows another handle holds the file open, sharing nothing.
std::optional<std::string> whilePinned(const std::filesystem::path& file,
                                       const std::function<std::string()>& work);

// The message of what the work threw, or "no error".
inline std::string errorOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace qm::test
