/*
 * Sets or deletes the ServiceHost registry value under HKEY_LOCAL_MACHINE and checks which host
 * chosenServiceHost then returns, or that it throws. The tests share that one value, so each first
 * puts it in the state it needs.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/service_host.h"

namespace qm {
namespace {

// The installer's value in the test prefix's HKLM, removed again after each test.
class ChosenHostValue : public ::testing::Test {
protected:
    void TearDown() override {
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Quillmere", L"ServiceHost");
    }
    static void set(const std::wstring& value) {
        // The size is in bytes and counts the closing null: the 15 characters of vpn.example.org
        // give 16 * 2 = 32.
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Quillmere", L"ServiceHost",
                                  REG_SZ, value.c_str(),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
};

TEST_F(ChosenHostValue, AbsentLeavesTheBuiltInHostAndPresentNamesTheChosenOne) {
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Quillmere", L"ServiceHost");
    EXPECT_EQ(chosenServiceHost("built-in.example"), "built-in.example");
    set(L"vpn.example.org");
    EXPECT_EQ(chosenServiceHost("built-in.example"), "vpn.example.org");
}

TEST_F(ChosenHostValue, AnythingButAPlainHostIsRefusedNotReplacedByTheBuiltInOne) {
    // An empty value is refused, although an absent one falls back to the built-in host. The 300
    // letters exceed the 253 a plain name may have.
    for (const std::wstring value : {std::wstring(L"bad host/../x"), std::wstring(),
                                     std::wstring(L"v\u00e9pn.example.org"),
                                     std::wstring(300, L'a')}) {
        set(value);
        try {
            const std::string host = chosenServiceHost("built-in.example");
            ADD_FAILURE() << "taken: " << host;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), notAHostSentence("set at install"));
        }
    }
}

}  // namespace
}  // namespace qm
