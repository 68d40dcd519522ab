#include "tests/support/scratch_folder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace qm::test {

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
#endif
}

std::optional<std::string> environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

namespace {

// On Windows the program folder cannot be moved: it is the test prefix's own, so each test
// starts and ends with it empty.
void clearWindowsProgramFolder() {
#ifdef _WIN32
    if (const auto local = environment("LOCALAPPDATA")) {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(*local) / "Quillmere", ignored);
    }
#endif
}

}  // namespace

ScratchFolder::ScratchFolder() {
    clearWindowsProgramFolder();
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("qm-test-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME"}) {
        savedEnvironment_[name] = environment(name);
    }
    setEnvironment("XDG_DATA_HOME", (path_ / "data").string());
    setEnvironment("XDG_CONFIG_HOME", (path_ / "config").string());
}

ScratchFolder::~ScratchFolder() {
    for (const auto& [name, value] : savedEnvironment_) setEnvironment(name, value);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    clearWindowsProgramFolder();
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qm::test
