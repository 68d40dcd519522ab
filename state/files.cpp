#include "state/files.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <system_error>

#include "state/durable_file.h"
#include "state/utf8_path.h"

namespace qm {

void replaceFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path temporary = path;
    temporary += ".new";
    {
        DurableFile file(temporary, DurableFile::Mode::Replace);
        // A close that fails can lose buffered bytes: that is a failed write, never renamed.
        const bool written =
            file.isOpen() && file.write(bytes.data(), bytes.size()) && file.commit();
        if (!written) {
            // The half-written file may hold secrets (a configuration file does): leave nothing.
            shredFile(temporary);
            throw std::runtime_error("could not write " + utf8Text(path.filename()));
        }
    }
    try {
        std::filesystem::rename(temporary, path);
    } catch (const std::filesystem::filesystem_error&) {
        shredFile(temporary);
        throw;
    }
    syncFolder(path.parent_path());
}

void shredFile(const std::filesystem::path& path) noexcept {
    std::error_code error;
    // Only files are shredded: a folder in the way (even an empty one) is not ours to delete.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) return;
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size > 0) {
        DurableFile file(path, DurableFile::Mode::Overwrite);
        static constexpr std::array<unsigned char, 4096> kZeros{};
        bool ok = file.isOpen();
        for (std::uintmax_t left = size; ok && left > 0;) {
            const auto chunk =
                static_cast<std::size_t>(std::min<std::uintmax_t>(left, kZeros.size()));
            ok = file.write(kZeros.data(), chunk);
            left -= chunk;
        }
        // The zeros must reach the disk before the name goes, or the cache simply drops them.
        if (ok) file.commit();
    }
    std::filesystem::remove(path, error);
}

}  // namespace qm
