#include "app/desktop.h"

#include <X11/Xlib.h>  // the layout of the window manager's messages; functions are looked up
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <thread>

// The window's GTK 4 and GLib come with the webview library, which the program links; their
// functions are looked up in the process rather than linked, so no development files are needed.
extern char** environ;

namespace qm {

namespace {

template <class Function>
Function* find(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, name));
}

using Boolean = int;
constexpr int kModal = 1;        // GTK_DIALOG_MODAL
constexpr int kInformation = 0;  // GTK_MESSAGE_INFO
constexpr int kOkButton = 1;     // GTK_BUTTONS_OK

void onResponse(void*, int, void* done) { *static_cast<bool*>(done) = true; }

bool showAlert(const std::string& text) {
    const auto initCheck = find<Boolean()>("gtk_init_check");
    const auto newDialog =
        find<void*(void*, int, int, int, const char*, ...)>("gtk_message_dialog_new");
    const auto setTitle = find<void(void*, const char*)>("gtk_window_set_title");
    const auto present = find<void(void*)>("gtk_window_present");
    const auto destroy = find<void(void*)>("gtk_window_destroy");
    const auto connect = find<unsigned long(void*, const char*, void (*)(), void*, void*, int)>(
        "g_signal_connect_data");
    const auto iterate = find<Boolean(void*, Boolean)>("g_main_context_iteration");
    const auto display = find<void*()>("gdk_display_get_default");
    if (!initCheck || !newDialog || !setTitle || !present || !destroy || !connect || !iterate ||
        !display) {
        return false;
    }
    // A second gtk_init_check answers true even when the first found no display; ask GDK.
    if (!initCheck() || display() == nullptr) return false;
    void* dialog = newDialog(nullptr, kModal, kInformation, kOkButton, "%s", text.c_str());
    if (dialog == nullptr) return false;
    setTitle(dialog, "Quillmere");
    bool done = false;
    connect(dialog, "response", reinterpret_cast<void (*)()>(&onResponse), &done, nullptr, 0);
    present(dialog);
    while (!done) iterate(nullptr, 1);
    destroy(dialog);
    return true;
}

}  // namespace

std::string noWindowMessage() {
    return "Quillmere draws its window with GTK 4 and WebKitGTK 6.0, and could not open it here. "
           "Start it on a desktop, with libwebkitgtk-6.0-4 installed.";
}

void showMessage(const std::string& text) {
    if (showAlert(text)) return;
    std::fprintf(stderr, "%s\n", text.c_str());
}

namespace {

// Asks the window manager to keep the window above the others, or no longer. GTK 4 has no call
// for it; on X11 it is the _NET_WM_STATE request, and elsewhere (Wayland) nothing is asked.
void keepAbove(void* window, bool on) {
    const auto surfaceOf = find<void*(void*)>("gtk_native_get_surface");
    const auto displayOf = find<void*(void*)>("gdk_surface_get_display");
    const auto x11DisplayType = find<unsigned long()>("gdk_x11_display_get_type");
    const auto isA = find<Boolean(void*, unsigned long)>("g_type_check_instance_is_a");
    const auto xDisplayOf = find<Display*(void*)>("gdk_x11_display_get_xdisplay");
    const auto xWindowOf = find<unsigned long(void*)>("gdk_x11_surface_get_xid");
    const auto internAtom = find<Atom(Display*, const char*, Bool)>("XInternAtom");
    const auto rootOf = find<::Window(Display*)>("XDefaultRootWindow");
    const auto sendEvent = find<Status(Display*, ::Window, Bool, long, XEvent*)>("XSendEvent");
    const auto flush = find<int(Display*)>("XFlush");
    if (!surfaceOf || !displayOf || !x11DisplayType || !isA || !xDisplayOf || !xWindowOf ||
        !internAtom || !rootOf || !sendEvent || !flush) {
        return;
    }
    void* surface = surfaceOf(window);
    void* display = surface != nullptr ? displayOf(surface) : nullptr;
    if (display == nullptr || !isA(display, x11DisplayType())) return;
    Display* x = xDisplayOf(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xWindowOf(surface);
    event.xclient.message_type = internAtom(x, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = on ? 1 : 0;  // add, remove
    event.xclient.data.l[1] = static_cast<long>(internAtom(x, "_NET_WM_STATE_ABOVE", False));
    event.xclient.data.l[3] = 1;  // asked by an application
    sendEvent(x, rootOf(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    flush(x);
}

}  // namespace

void raiseWindow(void* handle, bool on) {
    if (handle == nullptr) return;
    if (on) {
        const auto unminimize = find<void(void*)>("gtk_window_unminimize");
        const auto present = find<void(void*)>("gtk_window_present");
        if (unminimize) unminimize(handle);
        if (present) present(handle);
    }
    keepAbove(handle, on);
}

void openInBrowser(const std::string& address) {
    std::string program = "xdg-open";
    char* arguments[] = {program.data(), const_cast<char*>(address.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, arguments, environ) != 0) return;
    // Not waited for by the window; a small thread collects it when it ends.
    try {
        std::thread([child] { waitpid(child, nullptr, 0); }).detach();
    } catch (...) {
    }
}

void nameProgram() {
    const auto setProgramName = find<void(const char*)>("g_set_prgname");
    const auto setIconName = find<void(const char*)>("gtk_window_set_default_icon_name");
    if (setProgramName) setProgramName("quillmere");
    if (setIconName) setIconName("quillmere");
}

void drainWindowEvents() {
    const auto pending = find<Boolean(void*)>("g_main_context_pending");
    const auto iterate = find<Boolean(void*, Boolean)>("g_main_context_iteration");
    if (!pending || !iterate) return;
    for (int round = 0; round < 10000 && pending(nullptr); ++round) iterate(nullptr, 0);
}

}  // namespace qm
