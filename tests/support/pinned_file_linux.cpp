#include "tests/support/pinned_file.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qm::test {
namespace {

// Every mount change stays inside this process: the host's mounts are never touched.
bool pinInPrivateNamespace(const std::filesystem::path& file) {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, file.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

void writeAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count <= 0) return;
        done += static_cast<std::size_t>(count);
    }
}

}  // namespace

std::optional<std::string> whilePinned(const std::filesystem::path& file,
                                       const std::function<std::string()>& work) {
    int channel[2];
    if (::pipe(channel) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // "+" marks an answer, so that an empty answer is told from a pin that failed.
        if (pinInPrivateNamespace(file)) writeAll(channel[1], "+" + work());
        ::_exit(0);  // no test teardown in the child: the parent's scratch folder stays
    }
    ::close(channel[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t count; (count = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(channel[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    if (answer.empty()) return std::nullopt;
    return answer.substr(1);
}

}  // namespace qm::test
