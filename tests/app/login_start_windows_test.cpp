// The Windows start entry as Windows reads it: the value under the test prefix's HKCU Run key.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "app/login_start.h"

namespace qm {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring runValue() {
    wchar_t value[1024] = {};
    DWORD bytes = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"Quillmere", RRF_RT_REG_SZ, nullptr, value,
                     &bytes) != ERROR_SUCCESS) {
        return L"(none)";
    }
    return value;
}

TEST(WindowsLoginStart, TheRunValueQuotesTheWholePathAndAddsTheMarker) {
    removeLoginStart();
    const std::filesystem::path program = L"C:\\Program Files\\Quillmere (beta)\\Quillmere.exe";
    writeLoginStart(program);
    const std::wstring command = runValue();
    EXPECT_EQ(command, L"\"C:\\Program Files\\Quillmere (beta)\\Quillmere.exe\" --at-login");
    // Split as Windows splits a command line: the program, then the marker alone.
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(command.c_str(), &count);
    ASSERT_NE(arguments, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::wstring(arguments[0]), program.wstring());
    EXPECT_EQ(std::wstring(arguments[1]), L"--at-login");
    LocalFree(arguments);

    removeLoginStart();
    EXPECT_EQ(runValue(), L"(none)");
    EXPECT_FALSE(loginStartPresent());
}

}  // namespace
}  // namespace qm
