// The web view the webview library makes for the window, made on a network session of its own
// that keeps nothing on disk. The page is one carried document that stores nothing, so the
// engine's persistent session would only leave folders of its own in the user's home (its website
// data and caches) that walking away could not honestly call gone.
//
// The library makes its view with webkit_web_view_new(); this program defines that function, and
// the dynamic linker binds the library's call to the program's definition before WebKit's. The
// WebKit and GLib calls are looked up in the process, as app/desktop_linux.cpp does.
#include <dlfcn.h>

namespace {

template <class Function>
Function* find(void* where, const char* name) {
    return reinterpret_cast<Function*>(dlsym(where, name));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* webkit_web_view_new() {
    using Type = unsigned long;
    const auto viewType = find<Type()>(RTLD_DEFAULT, "webkit_web_view_get_type");
    const auto ephemeral = find<void*()>(RTLD_DEFAULT, "webkit_network_session_new_ephemeral");
    const auto objectNew = find<void*(Type, const char*, ...)>(RTLD_DEFAULT, "g_object_new");
    if (viewType && ephemeral && objectNew) {
        // The view holds the session for its whole life; so does this one reference, for the
        // process's, which costs one small object.
        void* session = ephemeral();
        if (session != nullptr) return objectNew(viewType(), "network-session", session, nullptr);
    }
    // A WebKit without ephemeral sessions: its own view, as the library would have made it.
    const auto original = find<void*()>(RTLD_NEXT, "webkit_web_view_new");
    return original != nullptr ? original() : nullptr;
}
