#include "keys/validators.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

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

TEST(Validators, MatchIsWholeTextNotSearch) {
    const std::regex pattern("[a-z]+");
    EXPECT_TRUE(matchesPattern("abc", pattern));
    EXPECT_FALSE(matchesPattern("abc1", pattern));
    EXPECT_FALSE(matchesPattern("ab\rc", std::regex("[a-z\\r]+")));
}

}  // namespace
}  // namespace qm
