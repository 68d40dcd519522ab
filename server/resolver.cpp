#include "server/resolver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "server/blocklist.h"
#include "server/wireguard.h"

namespace qm::server {
namespace {

constexpr const char* kUnboundControl = "/usr/sbin/unbound-control";

[[noreturn]] void fail(const std::string& sentence) { throw std::runtime_error(sentence); }

// The zones' folder (unbound's own): only its owner (this user, root) may change what is in it,
// or unbound, which reads it as root at its start, would read what another user wrote.
void ownFolder(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        fail("the folder " + folder.string() + " of unbound's configuration is not there");
    if (info.st_uid != ::geteuid() || (info.st_mode & 022) != 0)
        fail("the folder " + folder.string() + " may be changed by another user: make it " +
             "writable by its owner alone");
}

// Replaces the file whole: a new file beside it, synced, renamed over it, the folder synced. Read
// by unbound after it drops root, so readable by all (it holds no secret).
void replaceFile(const std::filesystem::path& file, const std::string& text) {
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) fail("the file " + file.string() + " could not be written: " + std::strerror(errno));
    int cause = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    for (std::size_t done = 0; cause == 0 && done < text.size();) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) cause = count < 0 ? errno : EIO;
        else done += static_cast<std::size_t>(count);
    }
    if (cause == 0 && ::fsync(fd) != 0) cause = errno;
    if (::close(fd) != 0 && cause == 0) cause = errno;
    if (cause == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) cause = errno;
    if (cause != 0) {
        ::unlink(temporary.c_str());
        fail("the file " + file.string() + " could not be written: " + std::strerror(cause));
    }
    const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

// The first line of what a program said, as a sentence may quote it.
std::string firstLine(const std::string& output) {
    std::string line = output.substr(0, output.find('\n')).substr(0, 200);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return line.empty() ? "it said nothing" : line;
}

}  // namespace

std::filesystem::path strictZonesFile(const std::filesystem::path& resolverConfig) {
    return resolverConfig.parent_path() / "quillmere-strict.conf";
}

std::size_t loadBlocklist(const std::filesystem::path& list, const std::filesystem::path& resolverConfig) {
    const std::vector<std::string> names = readBlocklist(list);
    const std::filesystem::path zones = strictZonesFile(resolverConfig);
    ownFolder(zones.parent_path());
    replaceFile(zones, strictZones(names));
    const RunResult reloaded = run({kUnboundControl, "-c", resolverConfig.string(), "reload"}, {}, 4096);
    if (reloaded.status != 0)
        fail("the blocklist's " + std::to_string(names.size()) + " names are written to " + zones.string() +
             ", but unbound did not read them again (" + firstLine(reloaded.output) +
             "): they hold from its next start");
    return names.size();
}

std::size_t blockedNames(const std::filesystem::path& resolverConfig) {
    const int fd = ::open(strictZonesFile(resolverConfig).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    char head[128];
    ssize_t count = -1;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) count = ::read(fd, head, sizeof head);
    ::close(fd);
    if (count <= 0) return 0;
    const std::string_view text(head, static_cast<std::size_t>(count));
    const std::size_t end = text.find('\n');
    return end == std::string_view::npos ? 0 : zonesNames(text.substr(0, end));
}

}  // namespace qm::server
