#include "state/files.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "state/durable_file.h"
#include "state/utf8_path.h"

namespace qm {

std::string readWholeFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return {};
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
namespace {

std::filesystem::path temporaryOf(const std::filesystem::path& path) {
    std::filesystem::path temporary = path;
    temporary += ".new";
    return temporary;
}

void overwriteWithZeros(const std::filesystem::path& path, std::uintmax_t size) {
    DurableFile file(path, DurableFile::Mode::Overwrite);
    static constexpr std::array<unsigned char, 4096> kZeros{};
    bool ok = file.isOpen();
    for (std::uintmax_t left = size; ok && left > 0;) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uintmax_t>(left, kZeros.size()));
        ok = file.write(kZeros.data(), chunk);
        left -= chunk;
    }
    // The zeros must reach the disk before the name goes, or the cache simply drops them.
    if (ok) file.commit();
}

// True when no file is left at the path.
bool shredOne(const std::filesystem::path& path) noexcept {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return true;
    // Only files are shredded: a folder in the way (even an empty one) is not ours to delete.
    if (std::filesystem::is_directory(status)) return true;
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size > 0) overwriteWithZeros(path, size);
    std::filesystem::remove(path, error);
    const auto after = std::filesystem::symlink_status(path, error);
    return after.type() == std::filesystem::file_type::not_found;
}

}  // namespace

void replaceFile(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path temporary = temporaryOf(path);
    bool written = false;
    {
        DurableFile file(temporary, DurableFile::Mode::Replace);
        // A close that fails can lose buffered bytes: that is a failed write, never renamed.
        written = file.isOpen() && file.write(bytes.data(), bytes.size()) && file.commit();
    }
    if (!written) {
        // The half-written file may hold secrets (a configuration file does): leave nothing.
        // Only now, with its handle closed: on Windows an open handle blocks its own deletion.
        shredOne(temporary);
        throw std::runtime_error("could not write " + utf8Text(path.filename()));
    }
    try {
        std::filesystem::rename(temporary, path);
    } catch (const std::filesystem::filesystem_error&) {
        shredOne(temporary);
        throw;
    }
    syncFolder(path.parent_path());
}

bool shredFile(const std::filesystem::path& path) noexcept {
    const bool leftover = shredOne(temporaryOf(path));
    return shredOne(path) && leftover;
}

void destroyFile(const std::filesystem::path& path) {
    if (!shredFile(path)) throw std::runtime_error("could not delete " + utf8Text(path.filename()));
}

}  // namespace qm
