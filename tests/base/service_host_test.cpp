/*
 * Runs tables of strings through isPlainHostName and hostInClientFile, with no file or registry
 * involved. The first table fixes which names count as plain; the other two fix which client file
 * texts give a host, give an empty string, or throw, and with which exact sentence.
 */
#include "base/service_host.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qm {
namespace {

TEST(PlainHostName, TakesWhatCanStandInAnAddressAndACommandAsItIs) {
    struct Case {
        std::string host;
        bool plain;
    };
    // The length limit is met from both sides: 253 characters pass and 254 fail. A leading,
    // trailing or doubled dot fails, since it leaves an empty part, and a final newline is refused
    // rather than trimmed away.
    const Case cases[] = {
        {"vpn.example.org", true},
        {"VPN-1.Example.org", true},
        {"localhost", true},
        {std::string(253, 'a'), true},
        {std::string(254, 'a'), false},
        {"", false},
        {"bad host/../x", false},
        {"vpn.example.org:8443", false},
        {"vpn.example.org/path", false},
        {"user@vpn.example.org", false},
        {"vpn.example.org'", false},
        {".vpn.example.org", false},
        {"vpn.example.org.", false},
        {"-vpn.example.org", false},
        {"vpn..example.org", false},
        {"vpn.example.org\n", false},
        {"v\xc3\xa9pn.example.org", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isPlainHostName(c.host), c.plain) << c.host;
}

TEST(ClientFile, NamesOneHostAmongCommentsOrNone) {
    struct Case {
        std::string text;
        std::string host;
    };
    // Blank lines, indentation, spaces around the equals sign, a carriage return and a missing
    // last newline make no difference.
    const Case cases[] = {
        {"service_host = \"vpn.example.org\"\n", "vpn.example.org"},
        {"# chosen at install\n\n  service_host=\"vpn.example.org\"  \r\n# end\n", "vpn.example.org"},
        {"service_host = \"vpn.example.org\"", "vpn.example.org"},
        // Nothing named: the built-in host holds.
        {"", ""},
        {"# service_host = \"vpn.example.org\"\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(hostInClientFile(c.text, "the file"), c.host) << c.text;
}

TEST(ClientFile, RefusesAnythingElseWithASentenceNamingTheFile) {
    struct Case {
        std::string text;
        std::string sentence;
    };
    const std::string unreadable =
        "the service host chosen for this computer (the file) could not be read: it should hold "
        "one line service_host = \"vpn.example.org\"";
    const std::string notAHost =
        "the service host chosen for this computer (the file) is not a plain host name such as "
        "vpn.example.org, so the app connects nowhere";
    // A well-formed line with a bad value gets notAHost; a fault in the shape of the file gets
    // unreadable. An empty quoted name is refused, whereas a file that names nothing gives ""
    // above.
    const Case cases[] = {
        {"service_host = \"bad host/../x\"\n", notAHost},
        {"service_host = \"\"\n", notAHost},
        {"service_host = \"vpn.example.org\"\nservice_host = \"other.example.org\"\n", unreadable},
        {"service_host = 'vpn.example.org'\n", unreadable},
        {"service_host = vpn.example.org\n", unreadable},
        {"service_host \"vpn.example.org\"\n", unreadable},
        {"service_hostname = \"vpn.example.org\"\n", unreadable},
        {"[client]\nservice_host = \"vpn.example.org\"\n", unreadable},
        {"service_host = \"vpn.example.org\" # a comment\n", unreadable},
    };
    for (const Case& c : cases) {
        try {
            hostInClientFile(c.text, "the file");
            // Not fatal, so the remaining cases still run.
            ADD_FAILURE() << "taken: " << c.text;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.sentence) << c.text;
        }
    }
}

}  // namespace
}  // namespace qm
