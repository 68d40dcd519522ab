// The webview library's window closes itself on WM_CLOSE; the window's procedure is wrapped so
// that closing can hide it instead. There is one window in the process.
#include <windows.h>

#include "app/window_hiding.h"

namespace qm {

namespace {

WNDPROC libraryProcedure = nullptr;
std::function<bool()> hideOnClose;

LRESULT CALLBACK holdingProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_CLOSE && hideOnClose) {
        bool hide = false;
        try {
            hide = hideOnClose();
        } catch (...) {
            // In doubt the window closes, as it always did.
        }
        if (hide) {
            hideWindow(window);
            return 0;
        }
    }
    return CallWindowProcW(libraryProcedure, window, message, w, l);
}

}  // namespace

void hideWindow(void* handle) {
    if (handle != nullptr) ShowWindow(static_cast<HWND>(handle), SW_HIDE);
}

bool windowVisible(void* handle) {
    return handle != nullptr && IsWindowVisible(static_cast<HWND>(handle));
}

bool windowInFront(void* handle) {
    const auto window = static_cast<HWND>(handle);
    return window != nullptr && IsWindowVisible(window) && !IsIconic(window) &&
           GetForegroundWindow() == window;
}

void holdCloseFor(void* handle, std::function<bool()> hideInstead) {
    const auto window = static_cast<HWND>(handle);
    if (window == nullptr) return;
    hideOnClose = std::move(hideInstead);
    if (libraryProcedure == nullptr) {
        libraryProcedure = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&holdingProcedure)));
    }
}

}  // namespace qm
