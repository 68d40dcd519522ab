// The program folder: everything the program keeps on this computer lives in it.
#pragma once

#include <filesystem>

namespace qm {

// The folder "Quillmere" in the user's local application data, made when missing. Not cached:
// every caller asks again. Throws "this computer has no home folder for the app", or the path
// library's error when the folder cannot be made.
std::filesystem::path appFolder();

}  // namespace qm
