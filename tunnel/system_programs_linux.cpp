#include "tunnel/system_programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
// More output than any of the programs we run writes: the rest is read and dropped.
constexpr std::size_t kMaxOutput = 1 << 20;


class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void take(int fd) {
        reset();
        fd_ = fd;
    }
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

using Clock = std::chrono::steady_clock;

// Waits for the child until the deadline; one still running then reports kStillActive.
std::int32_t waitForExit(pid_t child, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return kNotStarted;  // killed by a signal: it did not do its work
        }
        if (done < 0 && errno != EINTR) return kNotStarted;
        if (Clock::now() >= deadline) return kStillActive;
        std::this_thread::sleep_for(kExitPoll);
    }
}

// Reads until every writer has closed the pipe, or until the deadline (false then).
bool readAll(int fd, std::string& output, std::optional<Clock::time_point> deadline) {
    std::array<char, 4096> chunk{};
    for (;;) {
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno != EINTR) return true;
            if (polled <= 0) continue;
        }
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got > 0) {
            const auto room = kMaxOutput - std::min(kMaxOutput, output.size());
            output.append(chunk.data(), std::min(room, static_cast<std::size_t>(got)));
        } else if (got == 0 || errno != EINTR) {
            return true;
        }
    }
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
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

ProcessResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    ProcessResult result;
    if (argv.empty()) return result;
    if (options.input && options.input->size() > kMaxInput) return result;
    const auto start = Clock::now();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return result;
    Descriptor reader(ends[0]);
    Descriptor writer(ends[1]);
    // The input goes through a socket pair, whose buffer holds all of it before the child reads,
    // and which can be written without SIGPIPE should the child end first.
    Descriptor inputReader;
    Descriptor inputWriter;
    if (options.input) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return result;
        inputReader.take(ends[0]);
        inputWriter.take(ends[1]);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input) {
        posix_spawn_file_actions_adddup2(&actions, inputReader.get(), 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, writer.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, writer.get(), 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.ownSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, arguments[0], &actions, &attributes,
                                      arguments.data(), const_cast<char* const*>(kEnvironment));
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // Our copies of the child's ends must go, or the read below never sees the end of the output.
    writer.reset();
    inputReader.reset();
    if (spawned != 0) return result;
    if (options.input) {
        writeAll(inputWriter.get(), *options.input);
        inputWriter.reset();
    }

    std::optional<Clock::time_point> deadline;
    if (options.limit) deadline = start + *options.limit;
    if (!readAll(reader.get(), result.output, deadline)) {
        // Out of time: the child and whatever it started go. One running as another user (a
        // prompt that became root) cannot be stopped from here; it is left, and not waited for.
        ::kill(options.ownSession ? -child : child, SIGKILL);
        waitForExit(child, Clock::now() + std::chrono::seconds(1));
        result.exitCode = kStillActive;
        return result;
    }
    result.exitCode = waitForExit(child, deadline ? *deadline : Clock::now() + kExitWait);
    if (result.exitCode == kStillActive) ::kill(options.ownSession ? -child : child, SIGKILL);
    return result;
}

ProcessResult runHidden(const std::vector<std::string>& argv) { return runProgram(argv, {}); }

bool isElevated() { return ::geteuid() == 0; }

ProcessResult runAsAdministrator(const std::filesystem::path& program,
                                const std::vector<std::string>& args,
                                std::optional<std::string_view> input) {
    std::vector<std::string> argv{program.string()};
    const bool prompt = !isElevated();
    if (prompt) {
        const auto pkexec = findProgram("pkexec");
        if (pkexec.empty()) return {};
        argv.insert(argv.begin(), pkexec.string());
    }
    argv.insert(argv.end(), args.begin(), args.end());
    // The prompt is the desktop's agent, never a text one on our terminal: pkexec gets no
    // terminal and a pipe for its input, and the whole call, prompt included, has its limit.
    ProcessResult result =
        runProgram(argv, {input ? input : std::optional<std::string_view>(""),
                          kAdministratorLimit, true});
    if (prompt) result.exitCode = pkexecOutcome(result.exitCode, result.output);
    return result;
}

std::int32_t runElevated(const std::filesystem::path& program,
                         const std::vector<std::string>& args) {
    return runAsAdministrator(program, args, std::nullopt).exitCode;
}

}  // namespace qm
