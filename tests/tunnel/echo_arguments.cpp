// A child for the process tests: prints, one per line in hexadecimal UTF-8, the arguments it
// received, after checking that the C runtime and CommandLineToArgvW split them alike.
//   echo_arguments ARGS...                  print them; exit 0 (3 when the two splits differ)
//   echo_arguments --both-streams           "out" on standard output, "err" on standard error; 42
//   echo_arguments --to-file PATH ARGS...   write them to PATH instead; exit 7
//   echo_arguments --service NAME           run as the service NAME until told to stop
// windows.h first: the other system headers rely on what it defines.
#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

namespace {

std::string hexUtf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    bytes.resize(bytes.size() - 1);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE stopEvent = nullptr;
wchar_t serviceName[256] = L"";

void report(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
    if (code == SERVICE_CONTROL_STOP) {
        report(SERVICE_STOP_PENDING);
        SetEvent(stopEvent);
    }
    return NO_ERROR;
}

void WINAPI serviceMain(DWORD, wchar_t**) {
    statusHandle = RegisterServiceCtrlHandlerExW(serviceName, control, nullptr);
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    report(SERVICE_RUNNING);
    WaitForSingleObject(stopEvent, 60000);
    report(SERVICE_STOPPED);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Bytes as written: no line-end translation.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (argc == 2 && std::wstring(argv[1]) == L"--both-streams") {
        std::fputs("out\n", stdout);
        std::fflush(stdout);
        std::fputs("err\n", stderr);
        std::fflush(stderr);
        return 42;
    }
    if (argc == 3 && std::wstring(argv[1]) == L"--service") {
        lstrcpynW(serviceName, argv[2], 256);
        SERVICE_TABLE_ENTRYW table[] = {{serviceName, serviceMain}, {nullptr, nullptr}};
        return StartServiceCtrlDispatcherW(table) ? 0 : 1;
    }
    int first = 1;
    std::FILE* out = stdout;
    int code = 0;
    if (argc >= 3 && std::wstring(argv[1]) == L"--to-file") {
        out = _wfopen(argv[2], L"wb");
        if (out == nullptr) return 2;
        first = 3;
        code = 7;
    }
    int count = 0;
    wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
    bool alike = split != nullptr && count == argc;
    for (int i = 0; alike && i < argc; ++i) alike = std::wstring(split[i]) == argv[i];
    LocalFree(split);
    for (int i = first; i < argc; ++i) std::fprintf(out, "%s\n", hexUtf8(argv[i]).c_str());
    if (out != stdout) std::fclose(out);
    return alike ? code : 3;
}
