// Start-up and the main loop: the long-lived objects, the window, the page and its functions, the
// reminder thread; then, once the window is closed, everything taken down in reverse order.
#pragma once

#include <string>

namespace qm {

// 0 after the user has closed the window; 1 when the window could not be made (the user has been
// told). Any other failure leaves as an exception.
int runApp();

// main's body: runApp, with what escapes it told in a message box and answered with status 1.
int startQuillmere();

}  // namespace qm
