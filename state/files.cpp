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

void overwriteWithZeros(FileCalls& calls, const std::filesystem::path& path,
                        std::uintmax_t size) {
    DurableFile file(calls, path, DurableFile::Mode::Overwrite);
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
bool shredOne(FileCalls& calls, const std::filesystem::path& path) noexcept {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return true;
    // Only files are shredded: a folder in the way (even an empty one) is not ours to delete.
    if (std::filesystem::is_directory(status)) return true;
    // A link is removed, never written through: what it points at is not ours.
    if (std::filesystem::is_regular_file(status)) {
        const auto size = std::filesystem::file_size(path, error);
        if (!error && size > 0) overwriteWithZeros(calls, path, size);
    }
    calls.remove(path);
    const auto after = std::filesystem::symlink_status(path, error);
    return after.type() == std::filesystem::file_type::not_found;
}

}  // namespace

void replaceFile(const std::filesystem::path& path, std::string_view bytes, FileCalls& calls) {
    const std::filesystem::path temporary = temporaryOf(path);
    // A leftover may hold a secret from a write that died, or be a link planted to send this
    // write elsewhere: it goes, and the new file is made afresh.
    shredOne(calls, temporary);
    bool written = false;
    {
        DurableFile file(calls, temporary, DurableFile::Mode::Create);
        // A close that fails can lose buffered bytes: that is a failed write, never renamed.
        written = file.isOpen() && file.write(bytes.data(), bytes.size()) && file.commit();
    }
    if (!written) {
        // The half-written file may hold secrets (a configuration file does): leave nothing.
        // Only now, with its handle closed: on Windows an open handle blocks its own deletion.
        shredOne(calls, temporary);
        throw std::runtime_error("could not write " + utf8Text(path.filename()));
    }
    try {
        calls.rename(temporary, path);
    } catch (const std::filesystem::filesystem_error&) {
        shredOne(calls, temporary);
        throw;
    }
    calls.flushFolder(path.parent_path());
}

bool shredFile(const std::filesystem::path& path, FileCalls& calls) noexcept {
    const bool leftover = shredOne(calls, temporaryOf(path));
    return shredOne(calls, path) && leftover;
}

void destroyFile(const std::filesystem::path& path) {
    if (!shredFile(path)) throw std::runtime_error("could not delete " + utf8Text(path.filename()));
}

}  // namespace qm
