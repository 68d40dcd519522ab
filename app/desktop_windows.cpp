#include "app/desktop.h"

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace qm {

namespace {

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        size);
    return result;
}

}  // namespace

std::string noWindowMessage() {
    return "Quillmere draws its window with Microsoft Edge WebView2, which this computer does not "
           "have. Install the WebView2 Runtime from Microsoft "
           "(developer.microsoft.com/microsoft-edge/webview2), then open Quillmere again.";
}

void showMessage(const std::string& text) {
    MessageBoxW(nullptr, wide(text).c_str(), L"Quillmere", MB_OK | MB_ICONINFORMATION);
}

void raiseWindow(void* handle, bool on) {
    const auto window = static_cast<HWND>(handle);
    if (window == nullptr) return;
    if (!on) {
        SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return;
    }
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = window;
    flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
    flash.uCount = 0;
    flash.dwTimeout = 0;
    FlashWindowEx(&flash);
}

void openInBrowser(const std::string& address) {
    // The wide form, so that an address with characters beyond ASCII arrives whole.
    ShellExecuteW(nullptr, L"open", wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void nameProgram() {}

void drainWindowEvents() {
    // The library hands work to the window's thread as messages to a window of its own, and its
    // teardown runs what is still queued after it has let go of the web view. Run it here, while
    // the view is whole. Bounded: the web view's own windows may keep posting while they live.
    MSG message;
    for (int round = 0; round < 10000 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
         ++round) {
        if (message.message == WM_QUIT) continue;  // the loop has ended already
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace qm
