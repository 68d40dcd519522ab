// What the program asks of the desktop beyond the web view: message boxes, raising the window,
// opening an address in the browser. One file per platform.
#pragma once

#include <string>

namespace qm {

// A box with the caption "Quillmere", the information icon and an OK button, owned by no window;
// returns when the user has closed it. Linux: a GTK alert when a display can be opened, else the
// text on standard error.
void showMessage(const std::string& text);

// Before the window exists: the name and icon the desktop knows the program's window by. Linux:
// the program name "quillmere" (the window's WM_CLASS, matched to the desktop entry) and the
// icon "quillmere" from the icon theme. Windows: the resources and the window class do it.
void nameProgram();

// What the box says when the web view cannot make the window.
std::string noWindowMessage();

// on: restore the window if minimised, put it above all others and draw the user's eye to it.
// off: let it be an ordinary window again, without activating it. A null handle does nothing.
void raiseWindow(void* handle, bool on);

// Hands the address to the user's browser without waiting; no shell sees it.
void openInBrowser(const std::string& address);

// Runs, on the window's thread, what the window system still has queued for it.
void drainWindowEvents();

}  // namespace qm
