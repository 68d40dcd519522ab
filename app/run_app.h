// Start-up and the main loop: the long-lived objects, the window, the page and its functions, the
// reminder thread; then, once the window is closed, everything taken down in reverse order.
#pragma once

#include <string>

#include "app/start_kind.h"

namespace qm {

// 0 after the user has closed the window; 1 when the window could not be made (the user has been
// told). Any other failure leaves as an exception. Started at login, the program opens behind
// its status icon and puts the tunnel left on back up; otherwise it opens its window.
int runApp(StartKind kind = StartKind::byHand);

// main's body: runApp, with what escapes it told in a message box and answered with status 1.
int startQuillmere(StartKind kind = StartKind::byHand);

}  // namespace qm
