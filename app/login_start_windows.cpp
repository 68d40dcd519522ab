#include "app/login_start.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/start_kind.h"

namespace qm {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValue[] = L"Quillmere";
constexpr char kPlace[] =
    "the value Quillmere in HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

std::filesystem::path thisProgram() {
    // Paths may be longer than MAX_PATH; the buffer grows until the name fits.
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) throw std::runtime_error("the app could not find its own program file");
        if (length < name.size()) return std::filesystem::path(std::wstring(name.data(), length));
        if (name.size() >= 32768)
            throw std::runtime_error("the app could not find its own program file");
        name.resize(name.size() * 2);
    }
}

void writeLoginStart(const std::filesystem::path& program) {
    // The path is quoted whole: it holds spaces ("Program Files"), and Windows paths hold no
    // quotation mark.
    const std::wstring marker(kAtLoginMarker.begin(), kAtLoginMarker.end());
    const std::wstring command = L"\"" + program.wstring() + L"\" " + marker;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        throw std::runtime_error(std::string("could not write ") + kPlace);
    }
    const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    const LSTATUS status = RegSetValueExW(key, kValue, 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(command.c_str()), bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) throw std::runtime_error(std::string("could not write ") + kPlace);
}

void removeLoginStart() {
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValue);
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return;
    throw std::runtime_error(std::string("could not delete ") + kPlace);
}

bool loginStartPresent() {
    return RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_REG_SZ, nullptr, nullptr,
                        nullptr) == ERROR_SUCCESS;
}

std::string loginStartPlace() { return kPlace; }

}  // namespace qm
