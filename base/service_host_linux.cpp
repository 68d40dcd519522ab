// The host chosen at install lives in a file of root's: the package's postinst writes it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "base/service_host.h"

namespace qm {

namespace {

constexpr char kClientFile[] = "/etc/quillmere/client.toml";
// Far more than one line of a host name and its comments.
constexpr std::size_t kMaxClientFile = 16 * 1024;

}  // namespace

// The file's host, or the empty text when there is no file; what a user could have written is
// refused, not believed.
std::string hostChosenIn(const char* file) {
    const int descriptor = ::open(file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (descriptor < 0) {
        if (errno == ENOENT) return {};
        throw std::runtime_error(std::string("the service host chosen for this computer (") + file +
                                 ") could not be read");
    }
    struct stat about {};
    std::string text;
    const bool opened = ::fstat(descriptor, &about) == 0;
    const bool roots = opened && S_ISREG(about.st_mode) && about.st_uid == 0 &&
                       (about.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (roots) {
        // One byte past the cap tells a file far too long from one that just fits.
        text.resize(kMaxClientFile + 1);
        std::size_t filled = 0;
        while (filled < text.size()) {
            const ssize_t got = ::read(descriptor, text.data() + filled, text.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got);
        }
        text.resize(filled);
    }
    ::close(descriptor);
    if (!roots)
        throw std::runtime_error(std::string("the service host chosen for this computer (") + file +
                                 ") is not root's alone, so the app will not believe it");
    if (text.size() > kMaxClientFile)
        throw std::runtime_error(std::string("the service host chosen for this computer (") + file +
                                 ") is far too long to be one");
    return hostInClientFile(text, file);
}

std::string chosenServiceHost(std::string_view builtIn) {
    std::string host = hostChosenIn(kClientFile);
    return host.empty() ? std::string(builtIn) : host;
}

}  // namespace qm
