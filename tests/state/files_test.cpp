#include "state/files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/scratch_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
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
    shredFile(scratch / "absent");
    writeFile(scratch / "empty", "");
    shredFile(scratch / "empty");
    EXPECT_FALSE(fs::exists(scratch / "empty"));
    fs::create_directories(scratch / "folder" / "child");
    fs::create_directory(scratch / "empty-folder");
    shredFile(scratch / "folder");
    shredFile(scratch / "empty-folder");
    EXPECT_TRUE(fs::exists(scratch / "folder" / "child"));
    EXPECT_TRUE(fs::is_directory(scratch / "empty-folder"));
}

}  // namespace
}  // namespace qm
