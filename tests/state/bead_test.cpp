/*
 * Follows the bead, a small store of named secrets, from memory to its sealed file and back. Each
 * set changes memory first, then seals the whole map, writes it to bead.new and puts that in place
 * of bead, so a failed save leaves the old file. Loading is forgiving: a file that cannot be
 * opened with the user's key gives an empty bead and no error. On systems other than Windows the
 * sealing key is a file in a separate config folder, and the later tests cover its making, loss
 * and sharing.
 */
#include "state/bead.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>

#include <thread>
#include <vector>
#endif

#include "state/app_folder.h"
#include "state/seal.h"
#include "tests/support/freed_block.h"
#include "tests/support/pinned_file.h"
#include "tests/support/scratch_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::errorOf;
using test::readFile;
using test::ScratchFolder;
using test::writeFile;

const std::string kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A value the bead holds, and a copy it handed out, are zeros when they go back to the heap, here
// on the way out of a save that failed.
TEST(Bead, ValuesAreZeroWhenTheirOwnerDiesOnAFailedSave) {
    // The first run watches the value inside the map, the second the copy that get returned.
    for (const bool copy : {false, true}) {
        ScratchFolder scratch;
        const auto path = appFolder() / "bead";
        // Declared outside the lambda so that it outlives the bead and the copy, which are
        // destroyed while the exception leaves.
        test::FreedBlockWatch watch;
        const std::string error = errorOf([&] {
            Bead bead(path);
            bead.set("file-key", kSecret);
            const auto handedOut = bead.get("file-key");
            // A reference, since a copy would have a block of its own and the wrong one would be
            // watched. Adding "strict" to the map later does not move the existing entry, so the
            // address stays good.
            const SecretText& watched = copy ? *handedOut : bead.entries().at("file-key");
            watch.watch(watched.data(), watched.capacity());
            fs::create_directory(path.string() + ".new");  // the next save cannot write
            bead.set("strict", "1");
        });
        EXPECT_EQ(error, "could not write bead");
        EXPECT_EQ(watch.zeroWhenFreed(), true) << copy;
    }
}

TEST(Bead, KeepsValuesSealedAcrossLoads) {
    ScratchFolder scratch;
    const auto path = appFolder() / "bead";
    {
        Bead bead(path);
        bead.set("file-key", kSecret);
        bead.set("strict", "1");
        bead.set("empty", "");
    }
    const std::string sealed = readFile(path);
    EXPECT_EQ(sealed.find(kSecret), std::string::npos);
    EXPECT_EQ(sealed.find("file-key"), std::string::npos);
    // MQ== is how "1" stands in the unsealed text, so finding it would mean that the text was
    // written in the open.
    EXPECT_EQ(sealed.find("MQ=="), std::string::npos);

    Bead again(path);
    EXPECT_EQ(again.get("file-key"), kSecret);
    EXPECT_EQ(again.get("strict"), "1");
    // An empty value is kept as a value and stays distinct from a key that was never set, which
    // gives nullopt.
    EXPECT_EQ(again.get("empty"), "");
    EXPECT_EQ(again.get("exit"), std::nullopt);
}

TEST(Bead, SetLeavesOneFileAndRewritesEvenWhenUnchanged) {
    ScratchFolder scratch;
    const auto path = appFolder() / "bead";
    Bead bead(path);
    bead.set("exit", "de");
    const std::string first = readFile(path);
    bead.set("exit", "de");
    // A fresh seal every time: the bytes differ though the value is the same.
    EXPECT_NE(readFile(path), first);
    EXPECT_FALSE(fs::exists(path.parent_path() / "bead.new"));
    // One entry in the folder means that no temporary or helper file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()),
              1);
}

// Because each save makes a fresh seal, equal bytes prove that no save took place and different
// bytes that one did.
TEST(Bead, EraseOfAnAbsentKeyWritesNothing) {
    ScratchFolder scratch;
    const auto path = appFolder() / "bead";
    Bead bead(path);
    bead.erase("exit");
    EXPECT_FALSE(fs::exists(path));
    bead.set("exit", "de");
    const std::string sealed = readFile(path);
    bead.erase("strict");
    EXPECT_EQ(readFile(path), sealed);
    bead.erase("exit");
    EXPECT_NE(readFile(path), sealed);
    EXPECT_EQ(Bead(path).get("exit"), std::nullopt);
}

TEST(Bead, DamagedOrForeignFilesLoadEmptyAndAreReplacedOnSave) {
    ScratchFolder scratch;
    const auto path = appFolder() / "bead";
    {
        Bead sealedBead(path);
        sealedBead.set("exit", "de");
    }
    const std::string sealed = readFile(path);
    std::string flipped = sealed;
    // One changed bit in the last byte is enough to make the whole file unreadable; no part of it
    // is salvaged.
    flipped.back() ^= 0x01;
    const std::string damaged[] = {"", "strict\tMQ==\n", std::string(5000, 'x'), flipped,
                                   sealed.substr(0, sealed.size() - 1)};
    for (const auto& bytes : damaged) {
        writeFile(path, bytes);
        Bead bead(path);
        EXPECT_TRUE(bead.entries().empty()) << bytes.size();
    }
    fs::remove(path);
    // With a directory at the path, loading still has to end in an empty bead without an
    // exception.
    fs::create_directory(path);  // not a regular file
    EXPECT_TRUE(Bead(path).entries().empty());
    fs::remove(path);

    writeFile(path, "foreign");
    Bead bead(path);
    bead.set("strict", "1");
    EXPECT_EQ(Bead(path).get("strict"), "1");
}

TEST(Bead, FailedSaveKeepsTheOldFileByteForByte) {
    ScratchFolder scratch;
    const auto path = appFolder() / "bead";
    Bead bead(path);
    bead.set("exit", "de");
    const std::string before = readFile(path);
    // A directory holding the temporary name makes the save fail before the old file is touched.
    fs::create_directory(path.parent_path() / "bead.new");
    try {
        bead.set("exit", "fr");
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "could not write bead");
    }
    EXPECT_EQ(readFile(path), before);
    // From here memory says "fr" and the file "de", so a caller that catches the error must not
    // take the change as stored.
    EXPECT_EQ(bead.get("exit"), "fr");  // memory keeps the change
}

// The object stays usable after a wipe. The last line compares the whole map, so a wiped value
// that came back with the next save would show.
TEST(Bead, WipeEmptiesAndShredsAndTheNextSetMakesItAgain) {
    ScratchFolder scratch;
    const auto path = appFolder() / "bead";
    Bead bead(path);
    bead.set("file-key", kSecret);
    bead.set("peers", "https://peer.example/v1");
    bead.wipe();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(bead.get("file-key"), std::nullopt);
    EXPECT_TRUE(bead.entries().empty());
    bead.set("strict", "1");
    EXPECT_EQ(Bead(path).entries(), (std::map<std::string, SecretText>{{"strict", "1"}}));
}

// A save that was broken off can leave sealed secrets under the temporary name, so deleting only
// the main file would not be enough.
TEST(Bead, WipeTakesALeftoverTemporaryFileAlong) {
    ScratchFolder scratch;
    const auto path = appFolder() / "bead";
    Bead bead(path);
    bead.set("file-key", kSecret);
    writeFile(path.parent_path() / "bead.new", "half of a sealed bead");
    bead.wipe();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path.parent_path() / "bead.new"));
}

TEST(Bead, WipeThatLeavesTheFileSaysSo) {
    ScratchFolder scratch;
    const auto path = appFolder() / "bead";
    Bead bead(path);
    bead.set("file-key", kSecret);
    // Error and entry count are joined into one string so that both are taken while the file is
    // pinned. No value comes back where pinning is impossible, and the test is then skipped.
    const auto answer = test::whilePinned(path, [&] {
        const std::string error = errorOf([&] { bead.wipe(); });
        return error + "|" + std::to_string(bead.entries().size());
    });
    if (!answer) GTEST_SKIP() << "no file can be pinned here";
    EXPECT_EQ(*answer, "could not delete bead|0");  // memory is wiped all the same
    // The file still opens and still holds the secret, so the error is the caller's only sign that
    // the wipe was incomplete.
    EXPECT_EQ(Bead(path).get("file-key"), kSecret);
}

#ifndef _WIN32
// The mask keeps the set-id and sticky bits along with the permissions, so an unexpected special
// bit fails the comparison too.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(Bead, FilesAndFoldersAreTheUsersAlone) {
    ScratchFolder scratch;
    const auto path = appFolder() / "bead";
    Bead bead(path);
    bead.set("exit", "de");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(path.parent_path()), 0700u);
    EXPECT_EQ(modeOf(scratch / "config" / "Quillmere"), 0700u);
    EXPECT_EQ(modeOf(scratch / "config" / "Quillmere" / "seal-key"), 0600u);
    // The key lies outside the data folder, so a copy of that folder alone cannot be opened.
    EXPECT_EQ(fs::file_size(scratch / "config" / "Quillmere" / "seal-key"), 32u);
}

TEST(Bead, AnotherUsersKeyCannotOpenIt) {
    ScratchFolder scratch;
    const auto path = appFolder() / "bead";
    Bead(path).set("exit", "de");
    // Another user's sealing key stands in for another Windows user's DPAPI secrets.
    fs::remove(scratch / "config" / "Quillmere" / "seal-key");
    EXPECT_TRUE(Bead(path).entries().empty());
}

// Sealing is what creates the key. Lengths of 0, 31 and 33 cannot be a 32-byte key, so each is
// replaced, and the final count shows that no temporary file remains beside it.
TEST(SealKey, OnlyAnAbsentOrWrongSizedKeyIsMadeAgain) {
    ScratchFolder scratch;
    const auto folder = scratch / "config" / "Quillmere";
    const auto key = folder / "seal-key";
    ASSERT_TRUE(seal("made at the first seal"));
    EXPECT_EQ(fs::file_size(key), 32u);
    for (const std::size_t size : {0u, 31u, 33u}) {
        writeFile(key, std::string(size, 'k'));
        EXPECT_TRUE(seal("wrong size")) << size;
        EXPECT_EQ(fs::file_size(key), 32u) << size;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A new key would make the existing bead unreadable for good, so an unreadable key has to stop the
// save. Moving the key aside and back proves that nothing was lost in between.
TEST(SealKey, AKeyThatCannotBeReadIsNeverReplaced) {
    ScratchFolder scratch;
    const auto path = appFolder() / "bead";
    const auto key = scratch / "config" / "Quillmere" / "seal-key";
    Bead(path).set("file-key", kSecret);
    const std::string sealed = readFile(path);
    // The key's name now leads to something that opens but cannot be read as a file.
    fs::rename(key, scratch / "key-aside");
    fs::create_directory(scratch / "not-a-key");
    fs::create_symlink(scratch / "not-a-key", key);
    Bead bead(path);
    EXPECT_EQ(errorOf([&] { bead.set("exit", "de"); }), "the bead could not be sealed");
    EXPECT_TRUE(fs::is_symlink(key));
    EXPECT_EQ(readFile(path), sealed);
    fs::remove(key);
    fs::rename(scratch / "key-aside", key);
    EXPECT_EQ(Bead(path).get("file-key"), kSecret);
}

TEST(SealKey, InstancesMakingItAtOnceAgreeOnOne) {
    ScratchFolder scratch;
    const auto key = scratch / "config" / "Quillmere" / "seal-key";
    for (int round = 0; round < 20; ++round) {
        fs::remove(key);
        // Sized before the threads start, so the slots do not move, and each thread writes only
        // its own.
        std::vector<std::optional<std::string>> sealed(8);
        {
            // The jthreads join when this vector is destroyed, so the results are complete once
            // the block ends.
            std::vector<std::jthread> instances;
            for (auto& slot : sealed) {
                instances.emplace_back([&slot] { slot = seal("one key for all"); });
            }
        }
        for (const auto& one : sealed) {
            ASSERT_TRUE(one) << round;
            // Had two threads each kept a key of their own, the values sealed under the losing key
            // would not open here.
            EXPECT_EQ(unseal(*one), "one key for all") << round;
        }
    }
}
#endif

}  // namespace
}  // namespace qm
