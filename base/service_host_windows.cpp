// The host chosen at install is a value of the installer's under the program's key in HKLM,
// where only administrators may write.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "base/service_host.h"

namespace qm {

namespace {

constexpr wchar_t kKey[] = L"Software\\Quillmere";
constexpr wchar_t kValue[] = L"ServiceHost";
constexpr char kWhere[] = "set at install";

}  // namespace

std::string chosenServiceHost(std::string_view builtIn) {
    // Room for the longest host and its end; a longer value is no host.
    wchar_t value[kMaxHostName + 2] = {};
    DWORD bytes = sizeof value;
    const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, kKey, kValue,
                                        RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &bytes);
    if (status == ERROR_FILE_NOT_FOUND) return std::string(builtIn);
    if (status == ERROR_MORE_DATA) throw std::runtime_error(notAHostSentence(kWhere));
    if (status != ERROR_SUCCESS)
        throw std::runtime_error("the service host chosen for this computer could not be read");
    // A plain host name is ASCII; anything else is refused before it is turned to UTF-8.
    std::string host;
    for (const wchar_t* c = value; *c; ++c) {
        if (*c > 0x7f) throw std::runtime_error(notAHostSentence(kWhere));
        host += static_cast<char>(*c);
    }
    // An empty value is a choice too, and not a host: the built-in one does not stand in for it.
    if (!isPlainHostName(host)) throw std::runtime_error(notAHostSentence(kWhere));
    return host;
}

}  // namespace qm
