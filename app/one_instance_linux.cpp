// A lock held on a file in the user's runtime folder tells the first instance; a socket beside
// it takes later starts' requests to come forward. The runtime folder ($XDG_RUNTIME_DIR) is the
// user's own and lasts as long as the login session; without one, the program folder holds both.
#include "app/one_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "state/app_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

constexpr char kRequest = 'F';  // "come forward"

std::optional<fs::path> claimFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        struct stat status {};
        // Only a folder that is the user's own and closed to others.
        if (::lstat(runtime, &status) == 0 && S_ISDIR(status.st_mode) &&
            status.st_uid == ::getuid() && (status.st_mode & 077) == 0) {
            return fs::path(runtime);
        }
    }
    try {
        return appFolder();
    } catch (...) {
        return std::nullopt;
    }
}

bool addressOf(const fs::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Asks the instance that holds the lock to come forward; a few tries while it is still starting
// and has not opened its socket yet.
void askFirstToComeForward(const fs::path& socketPath) {
    sockaddr_un address{};
    if (!addressOf(socketPath, address)) return;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const char request = kRequest;
            (void)!::write(fd, &request, 1);
            ::close(fd);
            return;
        }
        ::close(fd);
        ::usleep(100000);
    }
}

// Nothing could be claimed or asked: this start goes on alone.
class NoClaim final : public OneInstance {
public:
    void listen(std::function<void()>) override {}
};

class LinuxInstance final : public OneInstance {
public:
    LinuxInstance(int lockFd, fs::path lockPath, fs::path socketPath)
        : lockFd_(lockFd), lockPath_(std::move(lockPath)), socketPath_(std::move(socketPath)) {}

    ~LinuxInstance() override {
        LinuxInstance::stopListening();
        if (listenFd_ >= 0) {
            ::unlink(socketPath_.c_str());
            ::close(listenFd_);
        }
        // Unlinked while still locked, so a start at this moment locks a new file of its own.
        ::unlink(lockPath_.c_str());
        ::close(lockFd_);
    }

    void stopListening() override {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

    void listen(std::function<void()> comeForward) override {
        sockaddr_un address{};
        if (!addressOf(socketPath_, address)) return;
        // Holding the lock makes any socket of that name a leftover of an instance that ended.
        ::unlink(socketPath_.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return;
        const mode_t before = ::umask(077);
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::umask(before);
        if (!bound || ::listen(fd, 4) != 0) {
            ::close(fd);
            return;
        }
        listenFd_ = fd;
        thread_ = std::thread([this, comeForward = std::move(comeForward)] {
            while (!stop_.load()) {
                pollfd waiting{listenFd_, POLLIN, 0};
                if (::poll(&waiting, 1, 250) <= 0) continue;
                const int peer = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer < 0) continue;
                // Only a peer of this user may ask; and the request is one byte, never more.
                ucred who{};
                socklen_t size = sizeof who;
                char request = 0;
                pollfd reading{peer, POLLIN, 0};
                const bool same = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &who, &size) == 0 &&
                                  who.uid == ::getuid();
                if (same && ::poll(&reading, 1, 1000) > 0 && ::read(peer, &request, 1) == 1 &&
                    request == kRequest) {
                    comeForward();
                }
                ::close(peer);
            }
        });
    }

private:
    int lockFd_;
    fs::path lockPath_;
    fs::path socketPath_;
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<OneInstance> claimOneInstance() {
    const auto folder = claimFolder();
    if (!folder) return std::make_unique<NoClaim>();
    const fs::path lockPath = *folder / "quillmere.lock";
    const fs::path socketPath = *folder / "quillmere.socket";
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) break;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            askFirstToComeForward(socketPath);
            return nullptr;
        }
        // The first instance unlinks the file as it ends: a lock on a file no longer under that
        // name proves nothing, so try again on the new one.
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            return std::make_unique<LinuxInstance>(fd, lockPath, socketPath);
        }
        ::close(fd);
    }
    return std::make_unique<NoClaim>();
}

}  // namespace qm
