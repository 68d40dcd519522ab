#include "app/web_view.h"
#include "app/webview.h"

namespace qm {

// Linked: the package's dependencies bring what the library needs, and the system loader never
// looks in the current folder.
const WebviewFunctions& webviewFunctions() {
    static const WebviewFunctions functions{
        &webview_create,   &webview_destroy,  &webview_run,      &webview_terminate,
        &webview_dispatch, &webview_get_window, &webview_set_title, &webview_set_size,
        &webview_set_html, &webview_eval,     &webview_bind,     &webview_return,
        &webview_get_native_handle};
    return functions;
}

// Done where the view is made: the program's own webkit_web_view_new (web_view_linux.cpp).
void holdToPage(const WebviewFunctions& /*library*/, webview_t /*view*/) {}

void limitLibrarySearch() {}

}  // namespace qm
