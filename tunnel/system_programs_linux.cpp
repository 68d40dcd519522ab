#include "tunnel/system_programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

namespace qm {

namespace {

// The folders a system program may come from, in the order a root shell searches them.
constexpr std::array<const char*, 6> kSystemFolders{
    "/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"};
// What the programs inherit: nothing of the caller's environment, so no variable of the user's
// can change which programs wg-quick runs or how.
constexpr const char* kEnvironment[] = {
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", nullptr};

constexpr auto kExitWait = std::chrono::seconds(60);
constexpr auto kExitPoll = std::chrono::milliseconds(20);

// pkexec's own codes: the user dismissed the prompt (126), or was not allowed (127).
constexpr int kPromptDismissed = 126;
constexpr int kNotAuthorised = 127;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

bool isExecutable(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Waits at most a minute for the child; one still running reports kStillActive.
std::int32_t waitForExit(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + kExitWait;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return kNotStarted;  // killed by a signal: it did not do its work
        }
        if (done < 0 && errno != EINTR) return kNotStarted;
        if (std::chrono::steady_clock::now() >= deadline) return kStillActive;
        std::this_thread::sleep_for(kExitPoll);
    }
}

std::string readAll(int fd) {
    std::string output;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got > 0) {
            output.append(chunk.data(), static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return output;
        }
    }
}

}  // namespace

std::filesystem::path findProgram(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return {};
    for (const char* folder : kSystemFolders) {
        std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (isExecutable(candidate)) return candidate;
    }
    return {};
}

ProcessResult runHidden(const std::vector<std::string>& argv) {
    ProcessResult result;
    if (argv.empty()) return result;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return result;
    Descriptor reader(ends[0]);
    Descriptor writer(ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writer.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, writer.get(), 2);
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(),
                                      const_cast<char* const*>(kEnvironment));
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end must go, or the read below never sees the end of the output.
    writer.reset();
    if (spawned != 0) return result;

    result.output = readAll(reader.get());
    result.exitCode = waitForExit(child);
    return result;
}

bool isElevated() { return ::geteuid() == 0; }

std::int32_t runElevated(const std::filesystem::path& program,
                         const std::vector<std::string>& args) {
    std::vector<std::string> argv{program.string()};
    if (!isElevated()) {
        const auto pkexec = findProgram("pkexec");
        if (pkexec.empty()) return kNotStarted;
        argv.insert(argv.begin(), pkexec.string());
    }
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult result = runHidden(argv);
    if (!isElevated() &&
        (result.exitCode == kPromptDismissed || result.exitCode == kNotAuthorised)) {
        return kPromptRefused;
    }
    return result.exitCode;
}

}  // namespace qm
