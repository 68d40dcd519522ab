// An icon in the notification area, through a hidden window of its own that hears the shell's
// callback message, the menu's choices and the taskbar's coming back (explorer restarted); its
// menu is a popup menu; notifications are the icon's balloons. Everything runs on the window's
// thread, whose message loop (the webview library's) dispatches to every window of the thread.
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>

#include "app/status_icon.h"
#include "app/status_pictures.h"
#include "tunnel/system_programs.h"

namespace qm {

namespace {

constexpr UINT kCallback = WM_APP + 1;
constexpr UINT kIconId = 1;
constexpr wchar_t kClass[] = L"QuillmereStatusIcon";

// Copies as much of text as fits, always ending in a null.
template <std::size_t N>
void put(wchar_t (&field)[N], const std::wstring& text) {
    const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::wmemcpy(field, text.data(), length);
    field[length] = L'\0';
}

HICON iconFor(TunnelCondition condition) {
    const int size = GetSystemMetrics(SM_CXSMICON) > 0 ? GetSystemMetrics(SM_CXSMICON) : 16;
    const auto pixels = statusPicture(condition, size);
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    header.bV5Height = -size;  // top row first, as the picture is
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00ff0000;
    header.bV5GreenMask = 0x0000ff00;
    header.bV5BlueMask = 0x000000ff;
    header.bV5AlphaMask = 0xff000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                      DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (colour == nullptr || bits == nullptr) return nullptr;
    // 0xAARRGGBB in memory, low byte first: blue, green, red, alpha, as the section wants.
    std::memcpy(bits, pixels.data(), pixels.size() * sizeof pixels[0]);
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = colour;
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(colour);
    if (mask != nullptr) DeleteObject(mask);
    return icon;
}

class WindowsStatusIcon final : public StatusIcon {
public:
    WindowsStatusIcon(StatusMenu menu, ShellNotify shell);
    ~WindowsStatusIcon() override;

    bool shown() const override { return shown_.load(); }
    void show(TunnelCondition condition) override;
    void notify(const std::string& sentence) override;
    HWND window() const { return window_; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    NOTIFYICONDATAW data(UINT flags) const;
    void add();
    void popUpMenu();
    void choose(UINT command);

    StatusMenu menu_;
    ShellNotify notify_;
    HWND window_ = nullptr;
    HICON icon_ = nullptr;
    UINT taskbarCreated_ = 0;
    TunnelCondition condition_ = TunnelCondition::Off;
    std::atomic<bool> shown_{false};
};

WindowsStatusIcon::WindowsStatusIcon(StatusMenu menu, ShellNotify shell)
    : menu_(std::move(menu)), notify_(shell) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = &WindowsStatusIcon::procedure;
    kind.hInstance = instance;
    kind.lpszClassName = kClass;
    RegisterClassExW(&kind);  // a second icon finds the class there already
    // A top-level window that is never shown (not a message-only one, which would not hear the
    // taskbar's broadcast when explorer starts again).
    window_ = CreateWindowExW(0, kClass, L"Quillmere status icon", WS_OVERLAPPED, 0, 0, 0, 0,
                              nullptr, nullptr, instance, nullptr);
    if (window_ == nullptr) return;
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    icon_ = iconFor(condition_);
    add();
}

WindowsStatusIcon::~WindowsStatusIcon() {
    if (shown_.load()) {
        NOTIFYICONDATAW gone = data(0);
        notify_(NIM_DELETE, &gone);
    }
    if (window_ != nullptr) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    if (icon_ != nullptr) DestroyIcon(icon_);
}

NOTIFYICONDATAW WindowsStatusIcon::data(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    data.uFlags = flags;
    data.uCallbackMessage = kCallback;
    data.hIcon = icon_;
    put(data.szTip, utf8ToWide(statusWords(condition_)));
    return data;
}

// Added once the shell answers; no notification area (no explorer) leaves it not shown, and
// the taskbar's coming back later adds it then.
void WindowsStatusIcon::add() {
    if (window_ == nullptr) return;
    NOTIFYICONDATAW icon = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    if (!notify_(NIM_ADD, &icon)) {
        shown_.store(false);
        return;
    }
    icon.uVersion = NOTIFYICON_VERSION_4;
    notify_(NIM_SETVERSION, &icon);
    shown_.store(true);
}

void WindowsStatusIcon::show(TunnelCondition condition) {
    if (condition == condition_) return;
    condition_ = condition;
    if (HICON fresh = iconFor(condition)) {
        if (icon_ != nullptr) DestroyIcon(icon_);
        icon_ = fresh;
    }
    if (!shown_.load()) return;
    NOTIFYICONDATAW icon = data(NIF_ICON | NIF_TIP);
    if (!notify_(NIM_MODIFY, &icon)) add();
}

void WindowsStatusIcon::notify(const std::string& sentence) {
    if (!shown_.load()) return;
    NOTIFYICONDATAW balloon = data(NIF_INFO);
    put(balloon.szInfoTitle, L"Quillmere");
    put(balloon.szInfo, utf8ToWide(sentence));
    balloon.dwInfoFlags = NIIF_INFO;
    notify_(NIM_MODIFY, &balloon);
}

void WindowsStatusIcon::popUpMenu() {
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    AppendMenuW(menu, MF_STRING, kMenuOpen, L"Open Quillmere");
    AppendMenuW(menu, MF_STRING, kMenuToggle,
                meantOn(condition_) ? L"Turn the tunnel off" : L"Turn the tunnel on");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kMenuQuit, L"Quit");
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the person clicks elsewhere only if its window is in the foreground.
    SetForegroundWindow(window_);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window_, nullptr);
    PostMessageW(window_, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

void WindowsStatusIcon::choose(UINT command) { chooseFrom(menu_, static_cast<int>(command)); }

LRESULT CALLBACK WindowsStatusIcon::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* icon = reinterpret_cast<WindowsStatusIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (icon == nullptr) return DefWindowProcW(window, message, w, l);
    if (message == kCallback) {
        // Version 4 puts the event in the low word; older shells give the mouse message itself.
        switch (LOWORD(l)) {
            case WM_LBUTTONUP:
            case NIN_SELECT:
            case NIN_KEYSELECT:
                icon->choose(kMenuOpen);
                break;
            case WM_RBUTTONUP:
            case WM_CONTEXTMENU:
                icon->popUpMenu();
                break;
            default:
                break;
        }
        return 0;
    }
    if (message == WM_COMMAND) {
        icon->choose(LOWORD(w));
        return 0;
    }
    if (icon->taskbarCreated_ != 0 && message == icon->taskbarCreated_) {
        icon->add();
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

int shellNotify(unsigned long message, void* data) {
    return Shell_NotifyIconW(message, static_cast<NOTIFYICONDATAW*>(data));
}

}  // namespace

std::unique_ptr<StatusIcon> makeStatusIcon(StatusMenu menu, ShellNotify notify) {
    return std::make_unique<WindowsStatusIcon>(std::move(menu), notify);
}

std::unique_ptr<StatusIcon> makeStatusIcon(void* /*window*/, StatusMenu menu) {
    return makeStatusIcon(std::move(menu), &shellNotify);
}

void* statusIconWindow(const StatusIcon& icon) {
    return static_cast<const WindowsStatusIcon&>(icon).window();
}

}  // namespace qm
