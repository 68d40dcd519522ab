#include "tests/support/pinned_file.h"

#include <windows.h>

namespace qm::test {

std::optional<std::string> whilePinned(const std::filesystem::path& file,
                                       const std::function<std::string()>& work) {
    const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string answer = work();
    CloseHandle(held);
    return answer;
}

}  // namespace qm::test
