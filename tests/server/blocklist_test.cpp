#include "server/blocklist.h"
#include "server/resolver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/scratch_folder.h"

namespace qm::server {
namespace {

using Names = std::vector<std::string>;

// What the list's text gives, or the sentence it is refused with.
std::string outcome(const std::string& text) {
    try {
        std::string joined;
        for (const auto& name : parseBlocklist(text, "list")) joined += name + " ";
        return joined;
    } catch (const BlocklistError& error) {
        return std::string("refused: ") + error.what();
    }
}

// Three labels of 63 bytes and one of `last`: 253 bytes with 61.
std::string longName(std::size_t last) {
    return std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(last, 'd');
}

TEST(Blocklist, ReadsNamesAndHostsLinesAndRefusesABadLineByItsNumber) {
    const struct {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"a name alone", "telemetry.vendor.example\n", "telemetry.vendor.example "},
        {"sorted, lowercase, once, the final dot gone", "b.example\nA.EXAMPLE.\nb.example", "a.example b.example "},
        {"the hosts form, several names, tabs and CR LF",
         "0.0.0.0 a.example\r\n127.0.0.1\tb.example c.example\r\n:: d.example\n", "a.example b.example c.example d.example "},
        {"comments, whole and after a name", "# a list\n\n   \n  a.example # its maker's\n#b.example\n", "a.example "},
        {"a subdomain stays beside its parent (the zone covers both)", "x.a.example\na.example\n", "a.example x.a.example "},
        {"underscores and hyphens inside labels", "_dmarc.ad-server.example\n", "_dmarc.ad-server.example "},
        {"a hosts file's own entries are passed over",
         "127.0.0.1 localhost\n127.0.0.1 localhost.localdomain\n255.255.255.255 broadcasthost\n::1 ip6-localhost\n"
         "fe80::1%lo0 localhost\n0.0.0.0 0.0.0.0\n0.0.0.0 a.example\n",
         "a.example "},
        {"an empty list", "# nothing yet\n", ""},
        {"a bad name", "a.example\nbad_name!.example\n", "refused: line 2 of list: \"bad_name!.example\" is not a host name"},
        {"an empty label", "a..example\n", "refused: line 1 of list: \"a..example\" is not a host name"},
        {"a hyphen at a label's end", "a-.example\n", "refused: line 1 of list: \"a-.example\" is not a host name"},
        {"a wildcard", "*.example\n", "refused: line 1 of list: \"*.example\" is not a host name"},
        {"a bad name in the hosts form", "0.0.0.0 a.example b/c.example\n",
         "refused: line 1 of list: \"b/c.example\" is not a host name"},
        {"two names without an address", "a.example b.example\n",
         "refused: line 1 of list: \"a.example\" is neither a name alone nor an address followed by names"},
        {"localhost alone: the watch asks it", "localhost\n",
         "refused: line 1 of list: \"localhost\" must stay answered: it is this machine's own name"},
        {"a name under localhost", "x.localhost\n",
         "refused: line 1 of list: \"x.localhost\" must stay answered: it is this machine's own name"},
        {"a whole top-level domain", "com\n",
         "refused: line 1 of list: \"com\" is a name of one label, not a host under a domain"},
        {"an address alone", "10.66.4.1\n", "refused: line 1 of list: \"10.66.4.1\" is an address, not a name"},
        {"a label of 63 bytes", std::string(63, 'a') + ".example\n", std::string(63, 'a') + ".example "},
        {"a label of 64 bytes", std::string(64, 'a') + ".example\n",
         "refused: line 1 of list: \"" + std::string(64, 'a') + "...\" has a label longer than 63 bytes"},
        {"a name of 253 bytes", longName(61) + "\n", longName(61) + " "},
        {"a name of 254 bytes, its final dot aside", longName(62) + ".\n",
         "refused: line 1 of list: \"" + longName(62).substr(0, 64) + "...\" is longer than a host name may be (253 bytes)"},
        {"a line over 4096 bytes, even of comment", "a.example\n#" + std::string(4096, 'x') + "\n",
         "refused: line 2 of list is longer than 4096 bytes"},
        {"control bytes are not echoed", "a\x1b[2J.example\n", "refused: line 1 of list: \"a?[2J.example\" is not a host name"},
    };
    for (const auto& one : cases) EXPECT_EQ(outcome(one.text), one.expected) << one.what;
}

TEST(Blocklist, IsBoundedInBytesAndNames) {
    EXPECT_EQ(outcome(std::string(kMaxBlocklistBytes + 1, '#')), "refused: the blocklist list is larger than 32 MiB");
    std::string many;
    for (std::size_t i = 0; i <= kMaxBlocklistNames; ++i) many += "0.0.0.0 n" + std::to_string(i) + ".example\n";
    ASSERT_LE(many.size(), kMaxBlocklistBytes);
    EXPECT_EQ(outcome(many), "refused: the blocklist list holds more than 1000000 names");
}

TEST(Blocklist, TheZonesTextRefusesEachNameAndSaysHowMany) {
    EXPECT_EQ(strictZones({"a.example", "b.example"}),
              "# quillmere-strict: 2 names\n"
              "# Made by quillmere-server blocklist from the operator's list, and replaced whole at each load.\n"
              "    local-zone: \"a.example.\" always_refuse\n"
              "    local-zone: \"b.example.\" always_refuse\n");
    EXPECT_EQ(zonesNames("# quillmere-strict: 2 names"), 2u);
    EXPECT_EQ(zonesNames("# quillmere-strict: 0 names"), 0u);
    for (const char* line : {"", "# quillmere-strict:  names", "# quillmere-strict: -1 names",
                             "# quillmere-strict: 99999999 names", "# quillmere-strict: 2 names!", "server:"})
        EXPECT_EQ(zonesNames(line), 0u) << line;
}

TEST(Blocklist, AFileIsReadOnlyWhenOnlyItsOwnerMayChangeIt) {
    test::ScratchFolder scratch;
    const auto list = scratch / "blocklist";
    test::writeFile(list, "a.example\n");
    ::chmod(list.c_str(), 0644);
    EXPECT_EQ(readBlocklist(list), Names{"a.example"});
    const std::string name = list.string();
    const auto refusal = [&](const std::filesystem::path& file) {
        try {
            readBlocklist(file);
            return std::string("read");
        } catch (const BlocklistError& error) {
            return std::string(error.what());
        }
    };
    const std::string othersMay = "the blocklist " + name +
                                  " may be changed by another user: make it root's and writable by root alone "
                                  "(chown root, chmod 644)";
    ::chmod(list.c_str(), 0664);
    EXPECT_EQ(refusal(list), othersMay);
    ::chmod(list.c_str(), 0646);
    EXPECT_EQ(refusal(list), othersMay);
    ::chmod(list.c_str(), 0644);
    std::filesystem::create_symlink(list, scratch / "link");
    EXPECT_EQ(refusal(scratch / "link").rfind("the blocklist " + (scratch / "link").string() + " cannot be opened", 0), 0u);
    ::mkfifo((scratch / "fifo").c_str(), 0644);
    EXPECT_EQ(refusal(scratch / "fifo"), "the blocklist " + (scratch / "fifo").string() + " is not a file");
    EXPECT_EQ(refusal(scratch / "absent").rfind("the blocklist " + (scratch / "absent").string() + " cannot be opened", 0), 0u);
    // Too big is refused from its size, before it is read.
    test::writeFile(list, "");
    ASSERT_EQ(::truncate(list.c_str(), static_cast<off_t>(kMaxBlocklistBytes) + 1), 0);
    EXPECT_EQ(refusal(list), "the blocklist " + name + " is larger than 32 MiB");
}

TEST(Blocklist, ALoadWritesTheZonesBesideTheResolverAndSaysWhenUnboundDidNotReload) {
    test::ScratchFolder scratch;
    ::chmod(scratch.path().c_str(), 0755);
    const auto resolver = scratch / "unbound.conf";
    // A configuration whose control answers nowhere: the zones are written, the reload fails.
    test::writeFile(resolver, "remote-control:\n    control-enable: yes\n    control-interface: " +
                                  (scratch / "control.sock").string() + "\n");
    const auto list = scratch / "blocklist";
    test::writeFile(list, "0.0.0.0 a.example\nb.example\n");
    ::chmod(list.c_str(), 0644);
    EXPECT_EQ(blockedNames(resolver), 0u);
    try {
        loadBlocklist(list, resolver);
        ADD_FAILURE() << "a reload with no unbound to answer was taken for done";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()).rfind("the blocklist's 2 names are written to " +
                                                      (scratch / "quillmere-strict.conf").string() +
                                                      ", but unbound did not read them again (",
                                                  0),
                  0u)
            << error.what();
    }
    EXPECT_EQ(test::readFile(scratch / "quillmere-strict.conf"), strictZones({"a.example", "b.example"}));
    struct stat info {};
    ASSERT_EQ(::stat((scratch / "quillmere-strict.conf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "unbound reads it after it drops root";
    EXPECT_EQ(blockedNames(resolver), 2u);

    // A bad list changes nothing; no temporary file is left.
    test::writeFile(list, "a.example\nnot a name\n");
    EXPECT_THROW(loadBlocklist(list, resolver), BlocklistError);
    EXPECT_EQ(blockedNames(resolver), 2u);
    std::size_t zonesFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        zonesFiles += entry.path().filename().string().starts_with("quillmere-strict");
    EXPECT_EQ(zonesFiles, 1u);

    // Unbound's folder must be changed by its owner alone.
    ::chmod(scratch.path().c_str(), 0777);
    test::writeFile(list, "c.example\n");
    try {
        loadBlocklist(list, resolver);
        ADD_FAILURE() << "zones were written into a folder anybody may change";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), "the folder " + scratch.path().string() +
                                                 " may be changed by another user: make it writable by its owner alone");
    }
    ::chmod(scratch.path().c_str(), 0700);
    EXPECT_EQ(blockedNames(resolver), 2u);
}

}  // namespace
}  // namespace qm::server
