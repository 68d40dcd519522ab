// The web view the webview library makes for the window, made on a network session of its own
// that keeps nothing on disk, and kept on the one page it is given. The page is one carried
// document that stores nothing, so the engine's persistent session would only leave folders of its
// own in the user's home (its website data and caches) that walking away could not honestly call
// gone. And a view that could be led elsewhere (a link or a file dropped on it, a script) would
// offer the page's functions to whatever document it showed.
//
// The library makes its view with webkit_web_view_new(); this program defines that function, and
// the dynamic linker binds the library's call to the program's definition before WebKit's. The
// WebKit and GLib calls are looked up in the process, as app/desktop_linux.cpp does.
#include <dlfcn.h>

#include <cstring>

namespace {

template <class Function>
Function* find(void* where, const char* name) {
    return reinterpret_cast<Function*>(dlsym(where, name));
}

// WebKit's kinds of policy decision.
constexpr int kNavigationAction = 0;
constexpr int kNewWindowAction = 1;
// The address of a document given as text, which is how the library shows the page.
constexpr char kPageAddress[] = "about:blank";

// Every navigation but to the page given as text, and every new window, is refused; answers
// (the page's own resources) go on as WebKit decides.
int decidePolicy(void* /*view*/, void* decision, int type, void* /*data*/) {
    static const auto ignore = find<void(void*)>(RTLD_DEFAULT, "webkit_policy_decision_ignore");
    static const auto action = find<void*(void*)>(
        RTLD_DEFAULT, "webkit_navigation_policy_decision_get_navigation_action");
    static const auto request = find<void*(void*)>(RTLD_DEFAULT, "webkit_navigation_action_get_request");
    static const auto address = find<const char*(void*)>(RTLD_DEFAULT, "webkit_uri_request_get_uri");
    if (type != kNavigationAction && type != kNewWindowAction) return 0;
    if (type == kNavigationAction && action && request && address) {
        const char* to = address(request(action(decision)));
        if (to != nullptr && std::strcmp(to, kPageAddress) == 0) return 0;
    }
    if (ignore) ignore(decision);
    return 1;
}

// Keeps the view on its page. GLib's own call is always there in a process that has WebKit.
void* holdToPage(void* view) {
    using Callback = void (*)();
    const auto connect = find<unsigned long(void*, const char*, Callback, void*, void*, int)>(
        RTLD_DEFAULT, "g_signal_connect_data");
    if (connect != nullptr && view != nullptr) {
        connect(view, "decide-policy", reinterpret_cast<Callback>(&decidePolicy), nullptr, nullptr,
                0);
    }
    return view;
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
        if (session != nullptr) {
            return holdToPage(objectNew(viewType(), "network-session", session, nullptr));
        }
    }
    // A WebKit without ephemeral sessions: its own view, as the library would have made it.
    const auto original = find<void*()>(RTLD_NEXT, "webkit_web_view_new");
    return holdToPage(original != nullptr ? original() : nullptr);
}
