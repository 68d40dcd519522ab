// Running the system's own programs for the tunnels, and asking Windows' service manager.
// Arguments are UTF-8 everywhere inside the program and become a UTF-16 command line only at
// Windows' calls. quoteArgument and commandLine are portable; runHidden, isElevated and
// runElevated exist in both builds; findProgram only on Linux; the rest only on Windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct ProcessResult {
    std::int32_t exitCode = -1;  // stays -1 when the program could not be started
    std::string output;          // standard output and standard error together, as they came
};

// An exit code Windows reports for a process still running when the wait ended.
inline constexpr std::int32_t kStillActive = 259;
// runElevated's codes for a refused administrator prompt and for a program never started.
inline constexpr std::int32_t kPromptRefused = -2;
inline constexpr std::int32_t kNotStarted = -1;
// Linux: pkexec found no authentication agent to show its prompt.
inline constexpr std::int32_t kNoAgent = -3;
// Linux: pkexec could not ask polkit at all (its service is not running or not reachable).
inline constexpr std::int32_t kNoPolkit = -4;

// Linux: what pkexec's exit code and output say of the prompt: kPromptRefused only when the
// person or polkit's rules said no, kNoAgent or kNoPolkit when no one could be asked, otherwise
// the code as it came (the program's own).
std::int32_t pkexecOutcome(std::int32_t exitCode, std::string_view output);

// The argument as it must stand on a command line for CommandLineToArgvW and the C runtime to
// give it back unchanged: backslashes are doubled where they come before a double quote or at the
// end of a quoted argument.
std::wstring quoteArgument(std::wstring_view argument);
// The quoted arguments joined by single spaces.
std::wstring commandLine(const std::vector<std::wstring>& arguments);

// The file name joined to the Windows system folder (else "C:\Windows\System32").
std::filesystem::path systemProgram(std::wstring_view name);
// wireguard.exe under the 64-bit Program Files folder; whether it exists is not asked here.
std::filesystem::path wireGuardProgram();
// The program's full path in the system's own folders (/usr/local/sbin to /bin), never through
// PATH; empty when none holds it.
std::filesystem::path findProgram(std::string_view name);
// Runs argv[0] with the rest as arguments, without a window (on Linux with no shell and a fixed
// environment), collecting both output streams. Waits for the output to close, then at most
// 60 s for the exit.
ProcessResult runHidden(const std::vector<std::string>& argv);
// Linux: how runProgram runs a program beyond runHidden's way.
struct RunOptions {
    // Given on its standard input through a pipe (at most kMaxInput bytes); without it, /dev/null.
    std::optional<std::string_view> input;
    // For the whole run, output included; a program still running then is killed (with its
    // session when it has one) and reports kStillActive. Without it: until the output closes,
    // then at most 60 s.
    std::optional<std::chrono::seconds> limit;
    // A session of its own: no controlling terminal, so nothing it starts can prompt on ours.
    bool ownSession = false;
};
inline constexpr std::size_t kMaxInput = 16384;
ProcessResult runProgram(const std::vector<std::string>& argv, const RunOptions& options);
// Whether this process already runs with an administrator's rights.
bool isElevated();
// Runs the program as administrator: the program's exit code, kPromptRefused or kNotStarted.
// Already elevated, it runs hidden without a prompt; otherwise through the system's prompt
// (Windows: runThroughPrompt; Linux: polkit's pkexec).
std::int32_t runElevated(const std::filesystem::path& program,
                         const std::vector<std::string>& args);
// Linux: runs the program as root with the input on its standard input, through pkexec when this
// process is not root; the program's exit code and output, or kPromptRefused, kNoAgent,
// kNoPolkit, kNotStarted, or kStillActive when kAdministratorLimit passed first.
inline constexpr std::chrono::seconds kAdministratorLimit{120};
ProcessResult runAsAdministrator(const std::filesystem::path& program,
                                const std::vector<std::string>& args,
                                std::optional<std::string_view> input);
// Runs the program through Windows' elevation prompt, whatever this process's rights.
std::int32_t runThroughPrompt(const std::filesystem::path& program,
                              const std::vector<std::string>& args);
// The service's current state (4 is running), or 0 when it does not exist or cannot be read.
std::uint32_t serviceState(std::wstring_view name);
// Malformed input becomes replacement characters rather than an error.
std::wstring utf8ToWide(std::string_view text);

}  // namespace qm
