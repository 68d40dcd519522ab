#include "app/login_start.h"

#include <stdexcept>
#include <system_error>

#include "app/autostart_entry.h"
#include "state/files.h"
#include "state/user_folders.h"
#include "state/utf8_path.h"

namespace qm {

namespace {

// Nothing without a home: there is then no autostart folder either.
std::optional<std::filesystem::path> entryPath() {
    const auto config = userFolder("XDG_CONFIG_HOME", ".config");
    if (!config) return std::nullopt;
    return *config / "autostart" / "quillmere.desktop";
}

}  // namespace

std::filesystem::path thisProgram() {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error("the app could not find its own program file");
    // A package upgrade replaces the file under the running program, which the link then calls
    // "(deleted)": the new file at the same place is the one to start.
    constexpr std::string_view kReplaced = " (deleted)";
    const std::string name = program.string();
    if (name.ends_with(kReplaced)) program = name.substr(0, name.size() - kReplaced.size());
    return program;
}

void writeLoginStart(const std::filesystem::path& program) {
    const auto path = entryPath();
    if (!path) throw std::runtime_error("this computer has no home folder for the app");
    const std::string place = utf8Text(*path);
    const auto text = autostartEntryText(program.string());
    if (!text) {
        throw std::runtime_error("could not write " + place +
                                 " because the app's own path cannot be written in it");
    }
    try {
        // The folder is the desktop's, shared with other programs: made as any program makes it.
        std::filesystem::create_directories(path->parent_path());
        replaceFile(*path, *text);
    } catch (const std::exception&) {
        throw std::runtime_error("could not write " + place);
    }
}

void removeLoginStart() {
    const auto path = entryPath();
    if (!path) return;
    if (!shredFile(*path)) throw std::runtime_error("could not delete " + utf8Text(*path));
    // The folder goes too when nothing else is in it, so that nothing of the app's is left; a
    // link the person made in its place stays.
    std::error_code ignored;
    if (std::filesystem::symlink_status(path->parent_path(), ignored).type() ==
        std::filesystem::file_type::directory) {
        std::filesystem::remove(path->parent_path(), ignored);
    }
}

bool loginStartPresent() {
    const auto path = entryPath();
    std::error_code error;
    return path && std::filesystem::is_regular_file(std::filesystem::symlink_status(*path, error));
}

std::string loginStartPlace() {
    const auto path = entryPath();
    return path ? utf8Text(*path) : std::string();
}

}  // namespace qm
