#include "tunnel/encoded_command.h"

#include "keys/base64.h"

namespace qm {

std::vector<std::string> encodedCommand(const std::string& script) {
    std::string utf16;
    utf16.reserve(script.size() * 2);
    for (const char c : script) {
        utf16 += c;
        utf16 += '\0';
    }
    return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand",
            base64Encode(utf16)};
}

std::string powerShellPath(const std::filesystem::path& path) {
    std::string units;
    for (const char16_t unit : path.u16string()) {
        if (!units.empty()) units += ',';
        units += std::to_string(static_cast<unsigned>(unit));
    }
    return "(-join [char[]](" + units + "))";
}

}  // namespace qm
