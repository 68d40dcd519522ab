// The Linux start entry as a desktop finds and runs it.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/login_start.h"
#include "app/login_switch.h"
#include "tests/support/scratch_folder.h"

namespace qm {
namespace {

using test::setEnvironment;

class LinuxLoginStart : public ::testing::Test {
protected:
    test::ScratchFolder scratch;
    Bead bead{scratch / "bead"};
    std::filesystem::path autostart = scratch / "config" / "autostart";
};

TEST_F(LinuxLoginStart, TheEntryIsInTheConfigurationHomeElseUnderHome) {
    EXPECT_EQ(loginStartPlace(), (autostart / "quillmere.desktop").string());
    setOnAtLogin(bead, true, thisProgram());
    EXPECT_TRUE(std::filesystem::is_regular_file(autostart / "quillmere.desktop"));
    // Removed, nothing of the app's is left: the folder it made goes too.
    setOnAtLogin(bead, false, thisProgram());
    EXPECT_FALSE(std::filesystem::exists(autostart));

    setEnvironment("HOME", (scratch / "home").string());
    const std::string underHome = (scratch / "home/.config/autostart/quillmere.desktop").string();
    for (const auto& config :
         {std::optional<std::string>(), std::optional<std::string>("relative/config")}) {
        setEnvironment("XDG_CONFIG_HOME", config);
        EXPECT_EQ(loginStartPlace(), underHome);
    }
    setEnvironment("HOME", std::nullopt);
    EXPECT_EQ(loginStartPlace(), "");
    EXPECT_FALSE(loginStartPresent());
    EXPECT_NO_THROW(removeLoginStart()) << "no home: nothing to remove";
}

// GIO reads the file as the desktop's session does, undoes the string escapes and the quoting,
// and runs it: the program, under a path full of what the quoting must protect, gets the marker.
TEST_F(LinuxLoginStart, ADesktopRunsTheProgramWithTheMarkerWhateverItsPath) {
    const auto folder = scratch / R"(My Apps $HOME `id` "q" 'x'; (100) \back #1)";
    std::filesystem::create_directories(folder);
    const auto program = folder / "quillmere";
    const auto heard = scratch / "heard";
    test::writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + heard.string() +
                                 ".part' && mv '" + heard.string() + ".part' '" + heard.string() +
                                 "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    writeLoginStart(program);
    GDesktopAppInfo* entry = g_desktop_app_info_new_from_filename(loginStartPlace().c_str());
    ASSERT_NE(entry, nullptr) << test::readFile(loginStartPlace());
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch(G_APP_INFO(entry), nullptr, nullptr, &error);
    g_object_unref(entry);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    for (int wait = 0; wait < 200 && !std::filesystem::exists(heard); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(test::readFile(heard), program.string() + "\n--at-login\n");
}

TEST_F(LinuxLoginStart, AnEntryThatCannotBeWrittenLeavesNoneAndTheSwitchOff) {
    const std::string sentence = "could not write " + (autostart / "quillmere.desktop").string();
    const auto failure = [&] {
        try {
            setOnAtLogin(bead, true, thisProgram());
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };

    // The folder is a file.
    std::filesystem::create_directories(autostart.parent_path());
    test::writeFile(autostart, "");
    EXPECT_EQ(failure(), sentence);
    EXPECT_FALSE(onAtLogin(Bead(bead.path())));
    std::filesystem::remove(autostart);

    // An older entry is there, and its replacement cannot be written beside it: the old one goes
    // too, so that the switch's off is true.
    setOnAtLogin(bead, true, thisProgram());
    std::filesystem::create_directories(autostart / "quillmere.desktop.new");
    EXPECT_EQ(failure(), sentence);
    EXPECT_FALSE(loginStartPresent());
    EXPECT_FALSE(onAtLogin(Bead(bead.path())));
}

}  // namespace
}  // namespace qm
