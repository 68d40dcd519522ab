// The web view kept on the one page it is given. The page is one carried document; a view that
// could be led elsewhere (a link or a file dropped on it, a script, a new window) would offer the
// page's functions, which the library binds into every document, to whatever it showed.
#pragma once

#include "app/webview.h"

namespace qm {

// Called once the view is made, before the page is given. Windows: through the library's WebView2
// controller, every navigation after the first (the page) is cancelled, every new window is
// refused and nothing dropped from outside is taken (app/web_view_windows.cpp). Linux: nothing
// here; the program's own webkit_web_view_new does it as the view is made
// (app/web_view_linux.cpp). A library without webview_get_native_handle (a test's) is left as is.
void holdToPage(const WebviewFunctions& library, webview_t view);

#ifdef _WIN32
// The same on the controller itself (an ICoreWebView2Controller*). False when there is none or
// WebView2 refused a handler; an older runtime that cannot refuse drops is no failure, as a
// dropped link or file is then a navigation that is cancelled.
bool holdControllerToPage(void* controller);
#endif

}  // namespace qm
