// The text of the desktop entry that starts the program at login on Linux (an XDG autostart
// file). Plain text work, kept apart from the file so that its quoting can be tested anywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// One argument of an Exec line: in double quotes, with ", `, $ and \ escaped by a backslash and
// % doubled (the quoting rule), and then every backslash doubled (the rule of every string
// value, undone first by a reader). Nothing when the argument cannot be written on one line as
// UTF-8 (a control character, a byte that is not UTF-8).
std::optional<std::string> execArgument(std::string_view argument);

// The whole entry for the program at this absolute path, started with the at-login marker.
// Nothing when the path cannot be written into it, or holds "=" or "%", which desktops do not
// all read back alike.
std::optional<std::string> autostartEntryText(std::string_view program);

}  // namespace qm
