// A named mutex in the session's own namespace ("Local\") tells the first instance; a later start
// finds that instance's window by its class and title and brings it forward itself, which
// Windows allows a process that the user has just started.
#include "app/one_instance.h"

#include <windows.h>

namespace qm {
namespace {

constexpr wchar_t kMutexName[] = L"Local\\Quillmere.Desktop.OneInstance";
// The webview library's window class, and the title start-up gives the window.
constexpr wchar_t kWindowClass[] = L"webview";
constexpr wchar_t kWindowTitle[] = L"Quillmere";

class WindowsInstance final : public OneInstance {
public:
    explicit WindowsInstance(HANDLE mutex) : mutex_(mutex) {}
    ~WindowsInstance() override {
        if (mutex_ != nullptr) CloseHandle(mutex_);
    }
    // The later start raises the window itself; nothing to hear here.
    void listen(std::function<void()>) override {}

private:
    HANDLE mutex_;
};

void bringFirstForward() {
    // The first instance may still be making its window: a few tries.
    for (int attempt = 0; attempt < 50; ++attempt) {
        HWND window = FindWindowW(kWindowClass, kWindowTitle);
        if (window != nullptr) {
            if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
            // Hidden behind the status icon: shown again.
            if (!IsWindowVisible(window)) ShowWindow(window, SW_SHOW);
            SetForegroundWindow(window);
            return;
        }
        Sleep(100);
    }
}

}  // namespace

std::unique_ptr<OneInstance> claimOneInstance() {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
    const DWORD error = GetLastError();
    if (mutex != nullptr && error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        bringFirstForward();
        return nullptr;
    }
    // No mutex at all (out of resources): go on alone rather than never open.
    return std::make_unique<WindowsInstance>(mutex);
}

}  // namespace qm
