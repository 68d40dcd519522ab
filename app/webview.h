// The parts of the webview library's C API (version 0.12) that the program uses. The library is
// the prebuilt libwebview.so.0.12 (GTK 4 and WebKitGTK 6.0) or libwebview.dll (WebView2); this
// declares its exported functions so that nothing of the library's own headers is needed.
#pragma once

extern "C" {

typedef void* webview_t;

// Every call but webview_create answers one of these; 0 is success.
typedef int webview_error_t;
inline constexpr webview_error_t WEBVIEW_ERROR_OK = 0;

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
webview_error_t webview_set_title(webview_t w, const char* title);
webview_error_t webview_set_size(webview_t w, int width, int height, webview_hint_t hints);
webview_error_t webview_set_html(webview_t w, const char* html);
webview_error_t webview_eval(webview_t w, const char* js);
// fn runs on the window's thread for each call of window.<name>(...) in the page, with the call's
// identifier and the JSON text of its arguments; the call is answered with webview_return.
webview_error_t webview_bind(webview_t w, const char* name,
                             void (*fn)(const char* id, const char* req, void* arg), void* arg);
webview_error_t webview_unbind(webview_t w, const char* name);
// Answers the call; status 0 fulfils the page's promise with the JSON value of result.
// Callable from any thread: the library hands the answer over to the window's thread.
webview_error_t webview_return(webview_t w, const char* id, int status, const char* result);
}
