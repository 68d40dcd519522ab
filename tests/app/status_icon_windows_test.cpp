// The notification-area icon through a shell of the test's own (what it is told, and whether a
// notification area answers), and once through Windows' own Shell_NotifyIconW, which under Wine
// may or may not have a notification area to show it in.
#include "app/status_icon.h"
#include "app/window_hiding.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace qm {
namespace {

struct Told {
    unsigned long message;
    NOTIFYICONDATAW data;
};
std::vector<Told> told;
bool areaAnswers = true;

int recordingShell(unsigned long message, void* data) {
    told.push_back({message, *static_cast<NOTIFYICONDATAW*>(data)});
    return areaAnswers || message == NIM_DELETE ? TRUE : FALSE;
}

struct Chosen {
    int open = 0, toggle = 0, quit = 0;
};

StatusMenu menuFor(Chosen& chosen) {
    return {[&chosen] { ++chosen.open; }, [&chosen] { ++chosen.toggle; },
            [&chosen] { ++chosen.quit; }};
}

std::wstring tip(const Told& what) { return what.data.szTip; }

// Wine makes no window at all without a display; windows/status-icon runs these under Xvfb.
bool windowsCanBeMade() {
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (probe == nullptr) return false;
    DestroyWindow(probe);
    return true;
}

class WindowsStatusIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!windowsCanBeMade()) GTEST_SKIP() << "no display: no window can be made here";
        told.clear();
        areaAnswers = true;
    }
};

TEST_F(WindowsStatusIconTest, TheIconFollowsTheTunnelAndTellsInItsBalloon) {
    Chosen chosen;
    {
        auto icon = makeStatusIcon(menuFor(chosen), &recordingShell);
        ASSERT_TRUE(icon->shown());
        ASSERT_GE(told.size(), 1u);
        EXPECT_EQ(told[0].message, static_cast<unsigned long>(NIM_ADD));
        EXPECT_EQ(tip(told[0]), L"Quillmere: the tunnel is off");
        EXPECT_TRUE(told[0].data.uFlags & NIF_MESSAGE);
        const HICON offPicture = told[0].data.hIcon;
        ASSERT_NE(offPicture, nullptr);

        told.clear();
        icon->show(TunnelCondition::Carrying);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].message, static_cast<unsigned long>(NIM_MODIFY));
        EXPECT_EQ(tip(told[0]), L"Quillmere: the tunnel is on");
        EXPECT_NE(told[0].data.hIcon, nullptr);
        icon->show(TunnelCondition::Carrying);  // unchanged: nothing told
        EXPECT_EQ(told.size(), 1u);
        icon->show(TunnelCondition::Blocked);
        EXPECT_EQ(tip(told.back()),
                  L"Quillmere: the tunnel dropped, and nothing leaves this computer");

        told.clear();
        icon->notify("The tunnel was renewed.");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told[0].data.uFlags & NIF_INFO);
        EXPECT_EQ(std::wstring(told[0].data.szInfo), L"The tunnel was renewed.");
        EXPECT_EQ(std::wstring(told[0].data.szInfoTitle), L"Quillmere");
        told.clear();
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].message, static_cast<unsigned long>(NIM_DELETE));
}

TEST_F(WindowsStatusIconTest, TheMenusChoicesAndAClickOnTheIconReachTheProgram) {
    Chosen chosen;
    auto icon = makeStatusIcon(menuFor(chosen), &recordingShell);
    const auto window = static_cast<HWND>(statusIconWindow(*icon));
    ASSERT_NE(window, nullptr);
    SendMessageW(window, WM_COMMAND, 1, 0);
    EXPECT_EQ(chosen.open, 1);
    SendMessageW(window, WM_COMMAND, 2, 0);
    EXPECT_EQ(chosen.toggle, 1);
    SendMessageW(window, WM_COMMAND, 4, 0);
    EXPECT_EQ(chosen.quit, 1);
    SendMessageW(window, WM_COMMAND, 3, 0);  // the separator is no choice
    // A click on the icon, as the shell reports it (version 4: the event in the low word).
    SendMessageW(window, WM_APP + 1, 0, MAKELPARAM(WM_LBUTTONUP, 1));
    EXPECT_EQ(chosen.open, 2);
    EXPECT_EQ(chosen.toggle, 1);
    EXPECT_EQ(chosen.quit, 1);
}

TEST_F(WindowsStatusIconTest, WithNoNotificationAreaNothingIsShownUntilTheTaskbarComes) {
    areaAnswers = false;
    Chosen chosen;
    auto icon = makeStatusIcon(menuFor(chosen), &recordingShell);
    EXPECT_FALSE(icon->shown());
    told.clear();
    icon->show(TunnelCondition::Carrying);
    icon->notify("The tunnel dropped.");
    EXPECT_TRUE(told.empty());

    // Explorer starts: the icon is added then, with the picture of the tunnel as it is now.
    areaAnswers = true;
    SendMessageW(static_cast<HWND>(statusIconWindow(*icon)),
                 RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(icon->shown());
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told[0].message, static_cast<unsigned long>(NIM_ADD));
    EXPECT_EQ(tip(told[0]), L"Quillmere: the tunnel is on");
}

// The program's window closes itself on WM_CLOSE, as the webview library's does; held, closing
// hides it while asked to, and a hidden window comes forward again.
TEST_F(WindowsStatusIconTest, ClosingHidesTheWindowWhileAskedToAndClosesItOtherwise) {
    HWND window =
        CreateWindowExW(0, L"STATIC", L"Quillmere", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                        200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    bool hide = true;
    int asked = 0;
    holdCloseFor(window, [&] {
        ++asked;
        return hide;
    });
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(IsWindow(window));
    EXPECT_FALSE(windowVisible(window));
    EXPECT_FALSE(windowInFront(window));
    comeForward(window);
    EXPECT_TRUE(windowVisible(window));
    hide = false;
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(WindowsStatusIconTest, WindowsOwnNotificationAreaShowsItOrSaysNo) {
    Chosen chosen;
    auto icon = makeStatusIcon(nullptr, menuFor(chosen));
    ASSERT_NE(statusIconWindow(*icon), nullptr);
    // Whichever it is, the icon goes on: changed, told and taken away without failing.
    std::printf("Windows' notification area %s the icon\n",
                icon->shown() ? "shows" : "does not show");
    icon->show(TunnelCondition::Renewing);
    icon->notify("The tunnel was renewed.");
    SendMessageW(static_cast<HWND>(statusIconWindow(*icon)), WM_COMMAND, 1, 0);
    EXPECT_EQ(chosen.open, 1);
}

}  // namespace
}  // namespace qm
