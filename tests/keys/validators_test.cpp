#include "keys/validators.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/stack_thread.h"

namespace qm {
namespace {

const std::string kKey = "kT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UA=";

TEST(Validators, AcceptAndRejectAsTheirPatternsSay) {
    const struct {
        const char* name;
        std::function<bool(std::string_view)> check;
        std::string text;
        bool accepted;
    } cases[] = {
        {"key", isWireGuardKey, kKey, true},
        {"key", isWireGuardKey, "kT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UB=", false},  // bits set
        {"key", isWireGuardKey, kKey.substr(0, 43), false},
        {"key", isWireGuardKey, kKey + "\n", false},
        {"key", isWireGuardKey, "kT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7U==", false},
        {"address", isTunnelAddress, "10.66.4.7/32", true},
        {"address", isTunnelAddress, "10.66.4.7", false},
        {"address", isTunnelAddress, "10.66.4.7/24", false},
        {"address", isTunnelAddress, "10.67.0.1/32", false},
        {"address", isTunnelAddress, "10.66.4.7/32\n", false},
        {"address", isTunnelAddress, "\r10.66.4.7/32", false},
        {"address", isTunnelAddress, "10.66.1234.7/32", false},
        {"address", isTunnelAddress, "10x66.4.7/32", false},
        {"ipv4", isIPv4Address, "10.66.4.1", true},
        {"ipv4", isIPv4Address, "999.1.1.1", true},
        {"ipv4", isIPv4Address, "1.2.3", false},
        {"ipv4", isIPv4Address, "1.2.3.4.5", false},
        {"ipv4", isIPv4Address, "\xd9\xa1.1.1.1", false},  // Arabic-Indic digit one
        {"endpoint", isEndpoint, "de-1.tunnel.example:51820", true},
        {"endpoint", isEndpoint, "203.0.113.9:1", true},
        {"endpoint", isEndpoint, "[::1]:51820", false},
        {"endpoint", isEndpoint, "host:518200", false},
        {"endpoint", isEndpoint, "host:", false},
        {"endpoint", isEndpoint, "host name:51820", false},
        {"endpoint", isEndpoint, "host:51820\n", false},
        {"account", isAccountKey, std::string(64, 'a'), true},
        {"account", isAccountKey, std::string(32, '0') + std::string(32, 'f'), true},
        {"account", isAccountKey, std::string(64, 'A'), false},
        {"account", isAccountKey, std::string(63, 'a'), false},
        {"account", isAccountKey, std::string(65, 'a'), false},
        {"account", isAccountKey, std::string(63, 'a') + "\n", false},
        {"account", isAccountKey, std::string(64, 'g'), false},
        {"exit", isExitId, "de", true},
        {"exit", isExitId, "us-east-2", true},
        {"exit", isExitId, std::string(16, 'a'), true},
        {"exit", isExitId, "", false},
        {"exit", isExitId, std::string(17, 'a'), false},
        {"exit", isExitId, "DE", false},
        {"exit", isExitId, "de_1", false},
        {"exit", isExitId, "de\n", false},
        {"exit", isExitId, std::string("de\0", 3), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.check(c.text), c.accepted) << c.name << ": " << c.text;
    }
}

// Each validator takes its longest acceptable text and refuses one byte more; a host name of
// 253 bytes is the most an endpoint may carry, however short its port.
TEST(Validators, AcceptTheLongestSensibleTextAndNoMore) {
    const std::string host(253, 'h');
    const struct {
        const char* name;
        std::function<bool(std::string_view)> check;
        std::string longest;
        std::string longer;
    } cases[] = {
        {"key", isWireGuardKey, kKey, "A" + kKey},
        {"address", isTunnelAddress, "10.66.999.999/32", "10.66.9999.999/32"},
        {"ipv4", isIPv4Address, "999.999.999.999", "9999.999.999.999"},
        {"endpoint", isEndpoint, host + ":51820", "h" + host + ":51820"},
        {"endpoint, short port", isEndpoint, host + ":1", "h" + host + ":1"},
        {"account", isAccountKey, std::string(64, 'f'), std::string(65, 'f')},
        {"exit", isExitId, std::string(16, 'z'), std::string(17, 'z')},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.check(c.longest)) << c.name;
        EXPECT_FALSE(c.check(c.longer)) << c.name;
    }
}

// An answer may be as long as the network layer lets it be (1 MiB). On a thread with the stack
// the program gives its page calls, no validator may recurse its way through such a text: before
// the lengths were capped, the endpoint's matcher overflowed the stack and ended the process.
TEST(Validators, AnswerLongTextsOnAPageCallStack) {
    const std::string huge(std::size_t{1} << 20, 'a');
    const std::function<bool(std::string_view)> validators[] = {
        isWireGuardKey, isTunnelAddress, isIPv4Address, isEndpoint, isAccountKey, isExitId};
    bool anyAccepted = false;
    test::runOnStack(std::size_t{8} << 20, [&] {
        for (const auto& check : validators) {
            anyAccepted = anyAccepted || check(huge + ":1") || check(huge) ||
                          check("10.66." + huge + "/32") || check(huge.substr(0, 30'000) + ":1");
        }
        anyAccepted = anyAccepted || matchesPattern(huge, std::regex("a+"));
    });
    EXPECT_FALSE(anyAccepted);
}

TEST(Validators, MatchIsWholeTextNotSearch) {
    const std::regex pattern("[a-z]+");
    EXPECT_TRUE(matchesPattern("abc", pattern));
    EXPECT_FALSE(matchesPattern("abc1", pattern));
    EXPECT_FALSE(matchesPattern("ab\rc", std::regex("[a-z\\r]+")));
}

}  // namespace
}  // namespace qm
