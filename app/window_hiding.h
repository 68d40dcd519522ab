// What lets the program run on behind its status icon: the window hidden rather than closed, and
// brought back. On the native window (GtkWindow* or HWND); window's thread only; a null handle
// does nothing. One file per platform.
#pragma once

#include <functional>

#include "app/desktop.h"

namespace qm {

// Hides the window; the message loop, the page and everything the program does go on.
void hideWindow(void* handle);

// Whether the window is shown (minimised counts as shown: it is on the taskbar).
bool windowVisible(void* handle);

// Whether the window is shown and the one the person is working in.
bool windowInFront(void* handle);

// From now on, when the person closes the window, hideInstead is asked: true hides the window and
// the loop goes on; false closes it, which ends the loop as before.
void holdCloseFor(void* handle, std::function<bool()> hideInstead);

// Shows the window if hidden, restores it if minimised, brings it forward, and leaves it an
// ordinary window (not kept above the others).
inline void comeForward(void* handle) {
    raiseWindow(handle, true);
    raiseWindow(handle, false);
}

}  // namespace qm
