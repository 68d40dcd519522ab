#include "state/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qm {

DurableFile::DurableFile(const std::filesystem::path& path, Mode mode) {
    const int flags = mode == Mode::Replace ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC
                                            : O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
    fd_ = ::open(path.c_str(), flags, 0600);
}

DurableFile::~DurableFile() { closeHandle(); }

bool DurableFile::isOpen() const { return fd_ >= 0; }

bool DurableFile::write(const void* bytes, std::size_t count) {
    if (fd_ < 0) return false;
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const ssize_t done = ::write(fd_, next, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        next += done;
        count -= static_cast<std::size_t>(done);
    }
    return true;
}

bool DurableFile::commit() {
    if (fd_ < 0) return false;
    const bool synced = ::fsync(fd_) == 0;
    return closeHandle() && synced;
}

bool DurableFile::closeHandle() {
    if (fd_ < 0) return false;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace qm
