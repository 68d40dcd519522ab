#include <windows.h>

#include <array>

#include "app/webview.h"

namespace qm {

namespace {

// The program's own folder and System32: never the current folder, never PATH.
constexpr DWORD kSearch = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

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

WebviewFunctions load() {
    HMODULE library = LoadLibraryExW(L"libwebview.dll", nullptr, kSearch);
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
    return functions;
}

}  // namespace

const WebviewFunctions& webviewFunctions() {
    // A failed load leaves nothing behind, so the next window tries again.
    static const WebviewFunctions functions = load();
    return functions;
}

void limitLibrarySearch() {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

}  // namespace qm
