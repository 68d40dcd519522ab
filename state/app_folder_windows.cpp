#include "state/app_folder.h"

// windows.h first: the other system headers rely on what it defines.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <stdexcept>

namespace qm {

std::filesystem::path appFolder() {
    PWSTR found = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &found);
    std::filesystem::path folder;
    const bool ok = SUCCEEDED(result) && found != nullptr;
    if (ok) folder = std::filesystem::path(found) / L"Quillmere";
    CoTaskMemFree(found);
    if (!ok) throw std::runtime_error("this computer has no home folder for the app");
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace qm
