// A fresh folder for one test, removed afterwards. On Linux it also becomes the user's data and
// configuration home, so the program folder and the sealing key of a test live inside it; on
// Windows the program folder of the test prefix is emptied before and after.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace qm::test {

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
    std::map<std::string, std::optional<std::string>> savedEnvironment_;
};

// Sets (or, with nothing, removes) an environment variable.
void setEnvironment(const std::string& name, const std::optional<std::string>& value);
std::optional<std::string> environment(const std::string& name);

// The whole content of a file, as bytes.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace qm::test
