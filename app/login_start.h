// The entry that has the system start the program when the person logs in: on Linux the XDG
// autostart file quillmere.desktop in $XDG_CONFIG_HOME/autostart (else ~/.config/autostart), on
// Windows the value "Quillmere" under HKCU\Software\Microsoft\Windows\CurrentVersion\Run. Either
// names the program by its absolute path, followed by the at-login marker. One file per platform.
#pragma once

#include <filesystem>
#include <string>

namespace qm {

// The running program's own file, by absolute path.
std::filesystem::path thisProgram();

// Writes the entry for the program, replacing one already there. Throws a sentence ("could not
// write ..."), and then leaves no entry of its own making.
void writeLoginStart(const std::filesystem::path& program);

// Removes the entry; none there is no failure. Throws "could not delete ..." when it stays.
void removeLoginStart();

// Whether the entry is there.
bool loginStartPresent();

// Where the entry is kept, as the person would look for it.
std::string loginStartPlace();

}  // namespace qm
