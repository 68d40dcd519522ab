#include "tunnel/system_programs.h"

namespace qm {

std::wstring quoteArgument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a double quote: there they are doubled, and
        // one more escapes the quote itself.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        quoted += c;
        backslashes = 0;
    }
    // Before the closing quote they would escape it, so they are doubled too.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring commandLine(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) line += L' ';
        line += quoteArgument(arguments[i]);
    }
    return line;
}

std::int32_t pkexecOutcome(std::int32_t exitCode, std::string_view output) {
    // pkexec's own codes: the prompt dismissed (126), or not allowed (127), which it also gives
    // when it could not ask at all; its words tell which.
    constexpr std::int32_t kPromptDismissed = 126;
    constexpr std::int32_t kNotAuthorised = 127;
    if (exitCode == kPromptDismissed) return kPromptRefused;
    if (exitCode != kNotAuthorised) return exitCode;
    if (output.find("No authentication agent") != std::string_view::npos) return kNoAgent;
    if (output.find("Error checking for authorization") != std::string_view::npos) return kNoPolkit;
    return kPromptRefused;
}

}  // namespace qm
