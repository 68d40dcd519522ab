// GTK 4's own calls, looked up in the process as app/desktop_linux.cpp does: the webview library
// brings GTK, and the program needs no development files of it. GLib's signals are linked.
#include <dlfcn.h>
#include <glib-object.h>

#include "app/window_hiding.h"

namespace qm {

namespace {

template <class Function>
Function* find(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, name));
}

// There is one window in the process; what its closing asks, kept for the process's life.
std::function<bool()> hideOnClose;
void* holding = nullptr;

// GtkWindow's close-request: TRUE keeps the window from being destroyed.
gboolean onCloseRequest(void* window, gpointer) {
    bool hide = false;
    try {
        hide = hideOnClose && hideOnClose();
    } catch (...) {
        // In doubt the window closes, as it always did.
    }
    if (!hide) return FALSE;
    hideWindow(window);
    return TRUE;
}

}  // namespace

void hideWindow(void* handle) {
    static const auto setVisible = find<void(void*, gboolean)>("gtk_widget_set_visible");
    if (handle != nullptr && setVisible != nullptr) setVisible(handle, FALSE);
}

bool windowVisible(void* handle) {
    static const auto visible = find<gboolean(void*)>("gtk_widget_get_visible");
    return handle != nullptr && visible != nullptr && visible(handle);
}

bool windowInFront(void* handle) {
    static const auto visible = find<gboolean(void*)>("gtk_widget_get_visible");
    static const auto active = find<gboolean(void*)>("gtk_window_is_active");
    return handle != nullptr && visible != nullptr && active != nullptr && visible(handle) &&
           active(handle);
}

void holdCloseFor(void* handle, std::function<bool()> hideInstead) {
    if (handle == nullptr) return;
    hideOnClose = std::move(hideInstead);
    if (holding == handle) return;
    holding = handle;
    g_signal_connect_data(handle, "close-request", G_CALLBACK(onCloseRequest), nullptr, nullptr,
                          static_cast<GConnectFlags>(0));
}

}  // namespace qm
