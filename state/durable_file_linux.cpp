/*
 * Implements FileCalls on POSIX descriptors, which are widened to Handle and cast back to int for
 * each call. Opening, writing, flushing and closing report failure through their result, while
 * rename lets the library's exception through.
 */
#include "state/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qm {
namespace {

class SystemFileCalls final : public FileCalls {
public:
    Handle open(const std::filesystem::path& path, Mode mode) override {
        // O_EXCL makes Create fail on a name already taken, and O_NOFOLLOW refuses a link in
        // either mode. Overwrite has no O_TRUNC, so the file keeps its length while its bytes are
        // replaced.
        const int flags = mode == Mode::Create
                              ? O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC
                              : O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
        const int fd = ::open(path.c_str(), flags, 0600);
        return fd < 0 ? kNoFile : fd;
    }

    bool write(Handle file, const void* bytes, std::size_t count) override {
        const auto* next = static_cast<const unsigned char*>(bytes);
        while (count > 0) {
            // write() may take only part of the data: if 1000 of 4096 bytes go out, the loop
            // continues with the other 3096. An interrupted call is simply repeated.
            const ssize_t done = ::write(static_cast<int>(file), next, count);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) return false;
            next += done;
            count -= static_cast<std::size_t>(done);
        }
        return true;
    }

    bool flush(Handle file) override { return ::fsync(static_cast<int>(file)) == 0; }

    bool close(Handle file) override { return ::close(static_cast<int>(file)) == 0; }

    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        std::filesystem::rename(from, to);
    }

    void flushFolder(const std::filesystem::path& folder) override {
        // The parent path of a bare file name is empty, which here stands for the current
        // directory.
        const int fd =
            ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        ::fsync(fd);
        ::close(fd);
    }

    void remove(const std::filesystem::path& path) noexcept override {
        std::error_code error;
        std::filesystem::remove(path, error);
    }
};

}  // namespace

FileCalls& systemFileCalls() {
    static SystemFileCalls calls;
    return calls;
}

}  // namespace qm
