// Where the program connects: the service host an administrator chose when installing it, else
// the one it was built with. Nothing a user can write takes part: on Linux a file of root's under
// /etc, on Windows a value under the program's key in HKLM, which only administrators may change.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

// The longest name DNS allows; a longer one is not a host.
inline constexpr std::size_t kMaxHostName = 253;

// A host name that can stand as it is in a web address and between single quotes in a command:
// letters, digits, dots and hyphens, neither starting nor ending with a dot or a hyphen.
constexpr bool isPlainHostName(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostName) return false;
    if (host.front() == '.' || host.front() == '-' || host.back() == '.' || host.back() == '-')
        return false;
    char previous = 0;
    for (const char c : host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!plain || (c == '.' && previous == '.')) return false;
        previous = c;
    }
    return true;
}

// The service host to use: the chosen one, or the built-in one when none was chosen. A choice
// that is there but cannot be used throws its sentence: the built-in host never stands in for it
// silently, so the program talks to nobody the administrator did not name.
std::string chosenServiceHost(std::string_view builtIn);

// The host the client file's text names ("service_host = \"vpn.example.org\"", with blank lines
// and # comments around it), or the empty text when it names none; throws a sentence naming
// `where` for anything else.
std::string hostInClientFile(std::string_view text, std::string_view where);

// Linux: the host the file at that path names, checked to be root's alone and not a link; the
// empty text when there is no such file. Throws a sentence for anything else.
std::string hostChosenIn(const char* file);

// The sentence for a chosen host that is not a plain host name.
std::string notAHostSentence(std::string_view where);

}  // namespace qm
