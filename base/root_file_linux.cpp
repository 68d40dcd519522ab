#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/root_file.h"

namespace qm {

RootFile readRootFile(const char* path, std::size_t most) {
    RootFile file;
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (descriptor < 0) {
        file.state = errno == ENOENT ? RootFile::State::Missing : RootFile::State::Unopened;
        return file;
    }
    struct stat about {};
    const bool roots = ::fstat(descriptor, &about) == 0 && S_ISREG(about.st_mode) &&
                       about.st_uid == 0 && (about.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (roots) {
        file.text.resize(most + 1);
        std::size_t filled = 0;
        while (filled < file.text.size()) {
            const ssize_t got =
                ::read(descriptor, file.text.data() + filled, file.text.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got);
        }
        file.text.resize(filled);
    }
    ::close(descriptor);
    file.state = roots ? RootFile::State::Read : RootFile::State::NotRoots;
    return file;
}

}  // namespace qm
