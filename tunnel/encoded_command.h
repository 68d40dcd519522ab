// Windows PowerShell given a whole script on its command line, so that nothing in the script is
// read by another parser on the way. Portable, so that the tunnels' tests can read the script back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qm {

// Windows PowerShell, under the system folder.
inline constexpr wchar_t kPowerShell[] = L"WindowsPowerShell\\v1.0\\powershell.exe";

// PowerShell's arguments for the script (ASCII only: each byte becomes one UTF-16LE unit, then
// base64).
std::vector<std::string> encodedCommand(const std::string& script);

// A PowerShell expression for the path's text, spelled as its UTF-16 units in decimal: no quote,
// no letter of the path and no byte outside ASCII reaches the script, whatever the path holds.
std::string powerShellPath(const std::filesystem::path& path);

}  // namespace qm
