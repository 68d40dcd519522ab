#include <windows.h>
// After windows.h, which it needs.
#include <delayimp.h>

#include <array>
#include <string>

#include "app/webview.h"

namespace {

// WINHTTP, CRYPT32 and bcrypt are delay-loaded (cmake/Dependencies.cmake): each comes from
// System32 alone, whenever its first call is made, even one made before main.
FARPROC WINAPI loadFromSystem(unsigned notice, PDelayLoadInfo info) {
    if (notice != dliNotePreLoadLibrary) return nullptr;
    return reinterpret_cast<FARPROC>(
        LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

}  // namespace

// The delay-load helper (MinGW's, in libmingwex) asks this before it loads a library itself.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = loadFromSystem;
}

namespace qm {

namespace {

// Every library the program or libwebview.dll needs is Windows' own, in System32 (the Visual C++
// runtime too: its installer puts it there). The program's folder is never searched, so that the
// bare program run from a Downloads folder takes nothing that lies beside it.
constexpr DWORD kSearch = LOAD_LIBRARY_SEARCH_SYSTEM32;

// What the prebuilt libwebview.dll imports from Microsoft's Visual C++ 2015-2022 runtime.
constexpr std::array<const wchar_t*, 3> kRuntime{L"msvcp140.dll", L"vcruntime140.dll",
                                                 L"vcruntime140_1.dll"};

bool runtimeLoads() {
    for (const wchar_t* name : kRuntime) {
        HMODULE module = LoadLibraryExW(name, nullptr, kSearch);
        if (module == nullptr) return false;
        FreeLibrary(module);
    }
    return true;
}

[[noreturn]] void cannotLoad() {
    if (!runtimeLoads()) {
        throw NoWebviewLibrary(
            "Quillmere needs Microsoft's Visual C++ runtime, which this computer does not have. "
            "Install the Visual C++ Redistributable (x64) from Microsoft "
            "(aka.ms/vs/17/release/vc_redist.x64.exe), then open Quillmere again.");
    }
    throw NoWebviewLibrary(
        "Quillmere could not start: its file libwebview.dll is missing or damaged. Install "
        "Quillmere again.");
}

template <typename Function>
void find(HMODULE library, const char* name, Function& slot) {
    const FARPROC address = GetProcAddress(library, name);
    if (address == nullptr) cannotLoad();
    slot = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

// The full path of libwebview.dll in the program's own folder; empty when it cannot be known.
std::wstring besideProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::wstring::size_type folder = path.find_last_of(L'\\');
    if (folder == std::wstring::npos) return {};
    return path.substr(0, folder + 1) + L"libwebview.dll";
}

WebviewFunctions load() {
    // By its full path, so the library itself comes from the program's folder and what it
    // imports from System32 only.
    const std::wstring path = besideProgram();
    if (path.empty()) cannotLoad();
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, kSearch);
    if (library == nullptr) cannotLoad();
    // Kept loaded until the process ends: the window's thread calls into it to the last.
    WebviewFunctions functions{};
    find(library, "webview_create", functions.create);
    find(library, "webview_destroy", functions.destroy);
    find(library, "webview_run", functions.run);
    find(library, "webview_terminate", functions.terminate);
    find(library, "webview_dispatch", functions.dispatch);
    find(library, "webview_get_window", functions.getWindow);
    find(library, "webview_set_title", functions.setTitle);
    find(library, "webview_set_size", functions.setSize);
    find(library, "webview_set_html", functions.setHtml);
    find(library, "webview_eval", functions.eval);
    find(library, "webview_bind", functions.bind);
    find(library, "webview_return", functions.answer);
    find(library, "webview_get_native_handle", functions.nativeHandle);
    return functions;
}

}  // namespace

const WebviewFunctions& webviewFunctions() {
    // A failed load leaves nothing behind, so the next window tries again.
    static const WebviewFunctions functions = load();
    return functions;
}

void limitLibrarySearch() {
    // Everything loaded by name after this comes from System32 only: libwebview.dll's own
    // LoadLibrary calls (the system's user32, shcore and dwmapi; a WebView2Loader.dll, which is
    // never there, so the library uses its built-in loader) and Windows' own.
    SetDefaultDllDirectories(kSearch);
}

}  // namespace qm
