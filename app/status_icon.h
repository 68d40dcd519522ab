// The program's icon in the desktop's status area while it runs, with its menu, and the desktop's
// notifications. Windows: an icon in the notification area (Shell_NotifyIconW), its balloons for
// notifications. Linux: a StatusNotifierItem with a com.canonical.dbusmenu menu on the session
// bus (what KDE, GNOME with the AppIndicator extension and most other panels show), and
// org.freedesktop.Notifications. One file per platform.
//
// Made, used and destroyed on the window's thread; the menu's choices are called there too.
// Where no status area answers (no session bus, no StatusNotifierWatcher or no host behind it,
// Windows without a notification area) the icon is simply never shown, and the program goes on
// as it would without one.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "connection/continuity.h"

namespace qm {

// What the icon's menu offers.
struct StatusMenu {
    std::function<void()> open;    // the window, shown and brought forward (a click on the icon)
    std::function<void()> toggle;  // the tunnel turned on while it is off, off otherwise
    std::function<void()> quit;    // the program ended, the tunnel left as the person set it
};

// The menu's entries, by the ids both systems' menus give them.
enum MenuEntry : int { kMenuOpen = 1, kMenuToggle = 2, kMenuSeparator = 3, kMenuQuit = 4 };

// Calls the entry's choice; nothing for the separator or an id of no entry.
inline void chooseFrom(const StatusMenu& menu, int entry) {
    const std::function<void()>* chosen = entry == kMenuOpen     ? &menu.open
                                          : entry == kMenuToggle ? &menu.toggle
                                          : entry == kMenuQuit   ? &menu.quit
                                                                 : nullptr;
    if (chosen != nullptr && *chosen) (*chosen)();
}

class StatusIcon {
public:
    virtual ~StatusIcon() = default;
    // Any thread: whether a status area shows the icon now. It may come later than the program
    // (a panel that starts after it) and go again (a panel that restarts).
    virtual bool shown() const = 0;
    // The picture, the words beside it and the menu's toggle for the tunnel's condition.
    virtual void show(TunnelCondition condition) = 0;
    // A notification titled "Quillmere" with the sentence; the next one replaces it. Said even
    // where no icon is shown, if the desktop has notifications of its own (Linux).
    virtual void notify(const std::string& sentence) = 0;
};

// The icon for the native window (GtkWindow* or HWND), drawn for the tunnel off at first.
std::unique_ptr<StatusIcon> makeStatusIcon(void* window, StatusMenu menu);

#ifdef _WIN32
// The same through the given shell call, shaped as Shell_NotifyIconW (tests hand in their own).
using ShellNotify = int (*)(unsigned long message, void* data);
std::unique_ptr<StatusIcon> makeStatusIcon(StatusMenu menu, ShellNotify notify);
// The icon's own hidden window (an HWND), which hears the shell and the menu's choices.
void* statusIconWindow(const StatusIcon& icon);
#endif

}  // namespace qm
