#include "app/autostart_entry.h"

#include <nlohmann/json.hpp>

#include "app/start_kind.h"

namespace qm {

namespace {

bool isUtf8(std::string_view text) {
    try {
        (void)nlohmann::json(std::string(text)).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

// A string value of a desktop entry: the escapes its reader undoes before anything else. Only
// the backslash can occur here; control characters are refused before.
std::string stringValue(std::string_view text) {
    std::string value;
    for (const char c : text) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

bool writable(std::string_view text) {
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return isUtf8(text);
}

}  // namespace

std::optional<std::string> execArgument(std::string_view argument) {
    if (!writable(argument)) return std::nullopt;
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // A single % would begin a field code, which the desktop replaces.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return stringValue(quoted);
}

std::optional<std::string> autostartEntryText(std::string_view program) {
    // The program's own path may not hold "=" in an Exec line, quoted or not; and GIO looks for
    // the program before it undoes "%%", so a path with "%" would be skipped at every login.
    if (program.empty() || program.front() != '/' || program.find_first_of("=%") != program.npos) {
        return std::nullopt;
    }
    const auto exec = execArgument(program);
    if (!exec) return std::nullopt;
    // TryExec takes no quoting: the desktop skips the entry once the program is gone (an
    // uninstalled package leaves no start that fails at every login).
    std::string text = "[Desktop Entry]\nType=Application\nName=Quillmere\n";
    text += "Comment=Opens Quillmere when you log in\n";
    text += "Exec=" + *exec + " " + std::string(kAtLoginMarker) + "\n";
    text += "TryExec=" + stringValue(program) + "\n";
    text += "Icon=quillmere\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return text;
}

}  // namespace qm
