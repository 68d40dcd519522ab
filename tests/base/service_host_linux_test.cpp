/*
 * Puts a client.toml of a chosen text, mode and owner into a scratch folder and checks what
 * hostChosenIn makes of it: the host, an empty string, or an exception. refusalOf turns the
 * exception into text that the tests can search. Changing the owner needs root's rights.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/service_host.h"
#include "tests/support/scratch_folder.h"

namespace qm {
namespace {

// The sentence hostChosenIn throws for the file, or "" when it answers.
std::string refusalOf(const std::filesystem::path& file) {
    try {
        // An accepted file gives "", in which find returns npos, so the EXPECT_NE checks below
        // fail for it.
        hostChosenIn(file.c_str());
        return "";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

class ChosenHostFile : public ::testing::Test {
protected:
    test::ScratchFolder scratch;
    std::filesystem::path file = scratch / "client.toml";
    void write(const std::string& text, mode_t mode = 0644) {
        test::writeFile(file, text);
        // chmod sets the mode exactly, whatever the umask left. A failed ASSERT leaves only this
        // helper, and the calling test goes on.
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    }
};

TEST_F(ChosenHostFile, AbsentLeavesTheBuiltInHostAndPresentNamesTheChosenOne) {
    EXPECT_EQ(hostChosenIn(file.c_str()), "");
    write("service_host = \"vpn.example.org\"\n");
    EXPECT_EQ(hostChosenIn(file.c_str()), "vpn.example.org");
}

TEST_F(ChosenHostFile, IsBelievedOnlyWhenItIsRootsAlone) {
    // The tests run as root: a file of root's that others may write, or one of another user's,
    // is what a user could have put there.
    write("service_host = \"vpn.example.org\"\n", 0666);
    EXPECT_NE(refusalOf(file).find("is not root's alone"), std::string::npos);
    write("service_host = \"vpn.example.org\"\n", 0664);
    EXPECT_NE(refusalOf(file).find("is not root's alone"), std::string::npos);
    write("service_host = \"vpn.example.org\"\n");
    // The write just before set the mode back to 0644, so the owner alone can cause this refusal.
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_NE(refusalOf(file).find("is not root's alone"), std::string::npos);
}

TEST_F(ChosenHostFile, RefusesALinkAFolderAndAFileFarTooLong) {
    const auto target = scratch / "elsewhere.toml";
    test::writeFile(target, "service_host = \"vpn.example.org\"\n");
    std::filesystem::create_symlink(target, file);
    // The link leads to a well-formed file, so it is the link itself that is refused.
    EXPECT_NE(refusalOf(file).find("could not be read"), std::string::npos);
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_NE(refusalOf(file).find("is not root's alone"), std::string::npos);
    std::filesystem::remove(file);
    // The setting after the long comment line is valid, so only the length can be the reason.
    write(std::string(20000, '#') + "\nservice_host = \"vpn.example.org\"\n");
    EXPECT_NE(refusalOf(file).find("far too long"), std::string::npos);
}

TEST_F(ChosenHostFile, NamingSomethingElseThanAHostIsRefusedWithTheFilesName) {
    write("service_host = \"bad host/../x\"\n");
    EXPECT_EQ(refusalOf(file), notAHostSentence(file.string()));
}

}  // namespace
}  // namespace qm
