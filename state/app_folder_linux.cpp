/*
 * Places the program folder under the user's data directory on Linux, and throws when userFolder
 * yields no base.
 */
#include "state/app_folder.h"

#include <stdexcept>

#include "state/user_folders.h"

namespace qm {

std::filesystem::path appFolder() {
    const auto base = userFolder("XDG_DATA_HOME", ".local/share");
    if (!base) throw std::runtime_error("this computer has no home folder for the app");
    return makePrivateFolder(*base / "Quillmere");
}

}  // namespace qm
