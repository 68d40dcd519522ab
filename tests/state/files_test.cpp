#include "state/files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/pinned_file.h"
#include "tests/support/scratch_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::errorOf;
using test::readFile;
using test::ScratchFolder;
using test::writeFile;

std::size_t filesIn(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ReplaceFile, LeavesExactlyTheNewContent) {
    ScratchFolder scratch;
    const auto bead = scratch / "bead";
    const std::string binary("\0\x01\xff new\n", 7);
    replaceFile(bead, "old");
    replaceFile(bead, binary);
    EXPECT_EQ(readFile(bead), binary);
    EXPECT_FALSE(fs::exists(scratch / "bead.new"));
    EXPECT_EQ(filesIn(scratch.path()), 1u);
}

TEST(ReplaceFile, FailedWriteKeepsTheOldFileAndNamesTheFile) {
    ScratchFolder scratch;
    const auto bead = scratch / "bead";
    writeFile(bead, "old content");
    // A folder where the temporary file would go: opening it fails, also for root.
    fs::create_directory(scratch / "bead.new");
    try {
        replaceFile(bead, "new content");
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "could not write bead");
    }
    EXPECT_EQ(readFile(bead), "old content");
}

TEST(ReplaceFile, MissingFolderIsAWriteFailure) {
    ScratchFolder scratch;
    EXPECT_THROW(
        {
            try {
                replaceFile(scratch / "absent" / "companion", "x");
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "could not write companion");
                throw;
            }
        },
        std::runtime_error);
}

// A link planted where the temporary file goes (to a file of the user's, or to a full disk as a
// way to make the write fail) is removed, never written through.
TEST(ReplaceFile, ALinkWhereTheTemporaryFileGoesIsNotFollowed) {
    ScratchFolder scratch;
    const auto bead = scratch / "bead";
    writeFile(bead, "old content");
    writeFile(scratch / "elsewhere", "the user's own file");
    std::error_code linked;
    fs::create_symlink(scratch / "elsewhere", scratch / "bead.new", linked);
    if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
    replaceFile(bead, "new content");
    EXPECT_EQ(readFile(bead), "new content");
    EXPECT_EQ(readFile(scratch / "elsewhere"), "the user's own file");
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "bead.new")));
}

TEST(ReplaceFile, FailedRenameKeepsTheTargetAndLeavesNoTemporaryFile) {
    ScratchFolder scratch;
    const auto target = scratch / "bead";
    fs::create_directory(target);
    writeFile(target / "inside", "kept");
    try {
        replaceFile(target, "secret");
        FAIL() << "no error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("cannot rename"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(readFile(target / "inside"), "kept");
    EXPECT_FALSE(fs::exists(scratch / "bead.new"));
}

TEST(ShredFile, OverwritesTheBytesWhereTheyLie) {
    ScratchFolder scratch;
    const auto file = scratch / "bead";
    const auto secondView = scratch / "second-view";
    writeFile(file, std::string(300, 'S'));
    std::error_code linked;
    fs::create_hard_link(file, secondView, linked);
    if (linked) GTEST_SKIP() << "no hard links here: " << linked.message();
    shredFile(file);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(readFile(secondView), std::string(300, '\0'));
}

TEST(ShredFile, QuietOnMissingEmptyAndFolder) {
    ScratchFolder scratch;
    EXPECT_TRUE(shredFile(scratch / "absent"));
    EXPECT_TRUE(shredFile(scratch / "absent-folder" / "bead"));
    writeFile(scratch / "empty", "");
    EXPECT_TRUE(shredFile(scratch / "empty"));
    EXPECT_FALSE(fs::exists(scratch / "empty"));
    fs::create_directories(scratch / "folder" / "child");
    fs::create_directory(scratch / "empty-folder");
    EXPECT_TRUE(shredFile(scratch / "folder"));
    EXPECT_TRUE(shredFile(scratch / "empty-folder"));
    EXPECT_TRUE(fs::exists(scratch / "folder" / "child"));
    EXPECT_TRUE(fs::is_directory(scratch / "empty-folder"));
}

TEST(ShredFile, TakesTheLeftoverOfAFailedReplacementAlong) {
    ScratchFolder scratch;
    writeFile(scratch / "Quillmere.conf", "PrivateKey = now");
    writeFile(scratch / "Quillmere.conf.new", "PrivateKey = half");
    EXPECT_TRUE(shredFile(scratch / "Quillmere.conf"));
    writeFile(scratch / "bead.new", "only the leftover");
    EXPECT_TRUE(shredFile(scratch / "bead"));
    EXPECT_EQ(filesIn(scratch.path()), 0u);
}

TEST(ShredFile, AFileStillThereIsAFailureThatNamesIt) {
    ScratchFolder scratch;
    for (const std::string name : {"bead", "bead.new"}) {
        writeFile(scratch / name, "secret");
        const auto answer = test::whilePinned(scratch / name, [&] {
            return std::to_string(shredFile(scratch / "bead")) + " " +
                   errorOf([&] { destroyFile(scratch / "bead"); });
        });
        if (!answer) GTEST_SKIP() << "no file can be pinned here";
        EXPECT_EQ(*answer, "0 could not delete bead") << name;
        EXPECT_TRUE(fs::exists(scratch / name));
        EXPECT_TRUE(shredFile(scratch / "bead"));
        EXPECT_FALSE(fs::exists(scratch / name));
    }
}

}  // namespace
}  // namespace qm
