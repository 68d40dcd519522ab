#include "state/app_folder.h"

#include <gtest/gtest.h>

#include "tests/support/scratch_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;
using test::setEnvironment;

TEST(AppFolder, IsMadeOnceAndFoundAgain) {
    ScratchFolder scratch;
    const auto folder = appFolder();
    EXPECT_EQ(folder.filename(), "Quillmere");
    EXPECT_TRUE(fs::is_directory(folder));
    test::writeFile(folder / "kept", "x");
    EXPECT_EQ(appFolder(), folder);
    EXPECT_TRUE(fs::exists(folder / "kept"));
}

#ifndef _WIN32
TEST(AppFolder, FollowsTheUsersDataHome) {
    ScratchFolder scratch;
    EXPECT_EQ(appFolder(), scratch / "data" / "Quillmere");

    setEnvironment("XDG_DATA_HOME", "relative/ignored");
    setEnvironment("HOME", (scratch / "home").string());
    EXPECT_EQ(appFolder(), scratch / "home" / ".local" / "share" / "Quillmere");
}

TEST(AppFolder, NoHomeIsSaidPlainly) {
    ScratchFolder scratch;
    setEnvironment("XDG_DATA_HOME", std::nullopt);
    setEnvironment("HOME", std::nullopt);
    try {
        appFolder();
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "this computer has no home folder for the app");
    }
}

TEST(AppFolder, AFileInTheWayIsTheFileSystemsError) {
    ScratchFolder scratch;
    test::writeFile(scratch / "data", "a file, not a folder");
    EXPECT_THROW(appFolder(), fs::filesystem_error);
}
#endif

}  // namespace
}  // namespace qm
