// The parts of the webview library's C API (version 0.12) that the program uses. The library is
// the prebuilt libwebview.so.0.12 (GTK 4 and WebKitGTK 6.0) or libwebview.dll (WebView2); this
// declares its exported functions so that nothing of the library's own headers is needed.
//
// The program reaches them only through webviewFunctions(): on Linux the library is linked, on
// Windows the program loads it itself, so that a computer without what the library needs (the
// Visual C++ runtime) gets a sentence instead of the loader's failure before main.
#pragma once

#include <stdexcept>
#include <string>

extern "C" {

typedef void* webview_t;

// Every call but webview_create answers one of these; 0 is success.
typedef int webview_error_t;
inline constexpr webview_error_t WEBVIEW_ERROR_OK = 0;

// What webview_get_native_handle hands out.
typedef enum {
    WEBVIEW_NATIVE_HANDLE_KIND_UI_WINDOW = 0,  // the GtkWindow* or HWND
    WEBVIEW_NATIVE_HANDLE_KIND_UI_WIDGET = 1,  // the widget or child window the view is in
    // The engine: the WebKitWebView* or the WebView2 ICoreWebView2Controller*.
    WEBVIEW_NATIVE_HANDLE_KIND_BROWSER_CONTROLLER = 2,
} webview_native_handle_kind_t;

typedef enum {
    WEBVIEW_HINT_NONE = 0,  // the size is the default size; the user may resize
    WEBVIEW_HINT_MIN = 1,   // the size is the least the user may make it
    WEBVIEW_HINT_MAX = 2,
    WEBVIEW_HINT_FIXED = 3,
} webview_hint_t;

// NULL when the window or the web view cannot be made (no WebView2 runtime, no display).
webview_t webview_create(int debug, void* window);
webview_error_t webview_destroy(webview_t w);
// Runs the message loop until the window is closed or webview_terminate is called.
webview_error_t webview_run(webview_t w);
webview_error_t webview_terminate(webview_t w);
// Runs fn on the window's thread; callable from any thread.
webview_error_t webview_dispatch(webview_t w, void (*fn)(webview_t w, void* arg), void* arg);
// The native window: a GtkWindow* or an HWND.
void* webview_get_window(webview_t w);
// NULL when the view has no such thing (yet). Not counted: the view keeps its own reference.
void* webview_get_native_handle(webview_t w, webview_native_handle_kind_t kind);
webview_error_t webview_set_title(webview_t w, const char* title);
webview_error_t webview_set_size(webview_t w, int width, int height, webview_hint_t hints);
webview_error_t webview_set_html(webview_t w, const char* html);
webview_error_t webview_eval(webview_t w, const char* js);
// fn runs on the window's thread for each call of window.<name>(...) in the page, with the call's
// identifier and the JSON text of its arguments; the call is answered with webview_return.
webview_error_t webview_bind(webview_t w, const char* name,
                             void (*fn)(const char* id, const char* req, void* arg), void* arg);
// Answers the call; status 0 fulfils the page's promise with the JSON value of result.
// Callable from any thread: the library hands the answer over to the window's thread.
webview_error_t webview_return(webview_t w, const char* id, int status, const char* result);
}

namespace qm {

// The library's functions, as webviewFunctions() found them.
struct WebviewFunctions {
    decltype(&webview_create) create;
    decltype(&webview_destroy) destroy;
    decltype(&webview_run) run;
    decltype(&webview_terminate) terminate;
    decltype(&webview_dispatch) dispatch;
    decltype(&webview_get_window) getWindow;
    decltype(&webview_set_title) setTitle;
    decltype(&webview_set_size) setSize;
    decltype(&webview_set_html) setHtml;
    decltype(&webview_eval) eval;
    decltype(&webview_bind) bind;
    decltype(&webview_return) answer;
    decltype(&webview_get_native_handle) nativeHandle;
};

// The library, or what it needs, could not be loaded; what() is the whole sentence for the user.
class NoWebviewLibrary : public std::runtime_error {
public:
    explicit NoWebviewLibrary(const std::string& sentence) : std::runtime_error(sentence) {}
};

// Loads the library the first time (Windows: from the program's own folder only, and what it
// imports from System32 only). Throws NoWebviewLibrary; a later call tries again.
const WebviewFunctions& webviewFunctions();

// Called first in main. Windows: libraries loaded by name are looked for in System32 only, never
// in the program's folder, the current folder or along PATH. Nothing to do where the system
// loader does that.
void limitLibrarySearch();

}  // namespace qm
