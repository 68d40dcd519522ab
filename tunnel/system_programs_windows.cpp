#include "tunnel/system_programs.h"

// windows.h first: the other system headers rely on what it defines.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <array>
#include <limits>
#include <stdexcept>

#include "keys/wipe.h"

namespace qm {

namespace {

constexpr DWORD kWaitMilliseconds = 60000;
constexpr DWORD kPathUnits = 260;

// A handle closed when the scope ends.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE* out() { return &handle_; }
    void reset() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
    ~ServiceHandle() {
        if (handle_ != nullptr) CloseServiceHandle(handle_);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE get() const { return handle_; }

private:
    SC_HANDLE handle_;
};

// Waits at most a minute, then reads the exit code; one still running reports kStillActive.
std::int32_t waitForExit(HANDLE process) {
    WaitForSingleObject(process, kWaitMilliseconds);
    DWORD code = static_cast<DWORD>(kStillActive);
    if (!GetExitCodeProcess(process, &code)) code = static_cast<DWORD>(kNotStarted);
    return static_cast<std::int32_t>(code);
}

// The 64-bit Program Files folder as the shell knows it, never as the environment says: the
// program found there is run as administrator.
std::filesystem::path programFilesFolder() {
    PWSTR found = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &found);
    std::filesystem::path folder = L"C:\\Program Files";
    if (SUCCEEDED(result) && found != nullptr && found[0] != L'\0') folder = found;
    CoTaskMemFree(found);
    return folder;
}

// Command lines may carry the built-in tunnel's password.
void wipeWide(std::wstring& text) {
    wipe(text.data(), text.capacity() * sizeof(wchar_t));
    text.clear();
}

std::wstring quotedArguments(const std::vector<std::string>& arguments) {
    std::vector<std::wstring> wide;
    wide.reserve(arguments.size());
    for (const auto& argument : arguments) wide.push_back(utf8ToWide(argument));
    std::wstring line = commandLine(wide);
    for (auto& argument : wide) wipeWide(argument);
    return line;
}

}  // namespace

std::wstring utf8ToWide(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::length_error("text too long for Windows");
    }
    const int size = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), units);
    return wide;
}

std::filesystem::path systemProgram(std::wstring_view name) {
    std::array<wchar_t, kPathUnits> buffer{};
    const UINT length = GetSystemDirectoryW(buffer.data(), kPathUnits);
    std::filesystem::path folder = (length >= 1 && length < kPathUnits)
                                       ? std::filesystem::path(std::wstring(buffer.data(), length))
                                       : std::filesystem::path(L"C:\\Windows\\System32");
    return folder / name;
}

std::filesystem::path wireGuardProgram() {
    return programFilesFolder() / L"WireGuard" / L"wireguard.exe";
}

ProcessResult runHidden(const std::vector<std::string>& argv) {
    ProcessResult result;
    if (argv.empty()) return result;
    const std::wstring application = utf8ToWide(argv.front());

    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof(inherit);
    inherit.bInheritHandle = TRUE;
    Handle readEnd;
    Handle writeEnd;
    if (!CreatePipe(readEnd.out(), writeEnd.out(), &inherit, 0)) return result;
    // Only the child's end may be inherited, or the pipe would never report its end.
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    PROCESS_INFORMATION process{};
    // The line may carry the built-in tunnel's password: it lives only for this one call.
    std::wstring line = quotedArguments(argv);
    const BOOL started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    wipeWide(line);
    writeEnd.reset();
    if (!started) return result;
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);

    std::array<char, 4096> chunk{};
    DWORD count = 0;
    while (
        ReadFile(readEnd.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &count, nullptr) &&
        count > 0) {
        result.output.append(chunk.data(), count);
    }
    readEnd.reset();
    result.exitCode = waitForExit(processHandle.get());
    return result;
}

bool isElevated() {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) {
        return false;
    }
    return elevation.TokenIsElevated != 0;
}

std::int32_t runElevated(const std::filesystem::path& program,
                         const std::vector<std::string>& args) {
    if (isElevated()) {
        const std::u8string path = program.u8string();
        std::vector<std::string> argv{std::string(path.begin(), path.end())};
        argv.insert(argv.end(), args.begin(), args.end());
        return runHidden(argv).exitCode;
    }
    return runThroughPrompt(program, args);
}

std::int32_t runThroughPrompt(const std::filesystem::path& program,
                              const std::vector<std::string>& args) {
    const std::wstring parameters = quotedArguments(args);
    const std::wstring file = program.wstring();
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof(execute);
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    execute.hwnd = nullptr;
    execute.lpVerb = L"runas";
    execute.lpFile = file.c_str();
    execute.lpParameters = parameters.c_str();
    execute.lpDirectory = nullptr;
    execute.nShow = SW_HIDE;
    std::int32_t code = kNotStarted;
    if (ShellExecuteExW(&execute) && execute.hProcess != nullptr) {
        Handle processHandle(execute.hProcess);
        code = waitForExit(processHandle.get());
    } else if (GetLastError() == ERROR_CANCELLED) {
        code = kPromptRefused;
    }
    // S_FALSE (already initialised on this thread) also needs its matching uninitialise.
    if (SUCCEEDED(com)) CoUninitialize();
    return code;
}

std::uint32_t serviceState(std::wstring_view name) {
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.get() == nullptr) return 0;
    const std::wstring serviceName(name);
    const ServiceHandle service(
        OpenServiceW(manager.get(), serviceName.c_str(), SERVICE_QUERY_STATUS));
    if (service.get() == nullptr) return 0;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status)) return 0;
    return status.dwCurrentState;
}

}  // namespace qm
