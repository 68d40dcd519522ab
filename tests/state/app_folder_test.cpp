/*
 * Checks where the app's data folder is placed, that it survives repeated calls, and when it is
 * refused. ScratchFolder comes first in each test because it points the data home at a temporary
 * place; changes to the environment must follow it. The tests of placement and permissions rely on
 * POSIX rules and are left out on Windows.
 */
#include "state/app_folder.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <functional>
#include <iostream>

#include "tests/support/scratch_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;
using test::setEnvironment;

// The second call must accept the folder it finds and leave its contents alone.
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

    // A relative data home is passed over, since it would depend on the working directory, and the
    // path is built from HOME.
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

// As ssh refuses loose permissions: a program folder that is a link, that another user owns or
// that others may open is refused with a sentence, and left as it is.
TEST(AppFolder, RefusesAFolderThatIsNotPrivate) {
    // Each row makes the folder wrong in one respect, so the end of the sentence names that
    // reason.
    const struct {
        const char* what;
        std::function<bool(const fs::path&)> make;  // false: cannot be made here
        std::string sentenceEnd;
    } cases[] = {
        {"mode 0755", [](const fs::path& folder) {
             fs::create_directories(folder);
             // Set explicitly because the mode of a new folder depends on the umask.
             fs::permissions(folder, fs::perms(0755));
             return true;
         }, "because other users may open it (it must be mode 0700)"},
        {"mode 0710", [](const fs::path& folder) {
             fs::create_directories(folder);
             // A single group bit is enough for a refusal.
             fs::permissions(folder, fs::perms(0710));
             return true;
         }, "because other users may open it (it must be mode 0700)"},
        {"another owner", [](const fs::path& folder) {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms(0700));
             // Giving a folder away needs privilege, so this is false for an ordinary user and the
             // row is skipped. The -1 leaves the group as it is.
             return ::chown(folder.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0;
         }, "because another user owns it"},
        {"a link", [](const fs::path& folder) {
             fs::create_directories(folder.parent_path() / "elsewhere");
             // The target is private in itself, which leaves the link as the only ground for
             // refusal.
             fs::permissions(folder.parent_path() / "elsewhere", fs::perms(0700));
             fs::create_directory_symlink(folder.parent_path() / "elsewhere", folder);
             return true;
         }, "because it is a link to another place"},
    };
    for (const auto& c : cases) {
        ScratchFolder scratch;
        const auto folder = scratch / "data" / "Quillmere";
        if (!c.make(folder)) {
            std::cout << c.what << ": cannot be made by this user, not tried\n";
            continue;
        }
        const std::string expected = "the app will not use " + folder.string() + " " + c.sentenceEnd;
        try {
            appFolder();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), expected) << c.what;
        }
        // symlink_status looks at the link and not at its target, so this shows that the refused
        // entry itself was kept.
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder))) << c.what;
    }
}

// With a file named "data", the folder below it cannot be made. That error is passed on as it is,
// unlike the refusals above, which have sentences of their own.
TEST(AppFolder, AFileInTheWayIsTheFileSystemsError) {
    ScratchFolder scratch;
    test::writeFile(scratch / "data", "a file, not a folder");
    EXPECT_THROW(appFolder(), fs::filesystem_error);
}
#endif

}  // namespace
}  // namespace qm
