// What the root helper accepts: our own configuration text and nothing that wg-quick would turn
// into a command, a saved file or a second peer.
#include "tunnel/tunnel_helper.h"

#include <gtest/gtest.h>

#include "tunnel/wireguard_configuration.h"

namespace qm {
namespace {

const std::string kKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";

std::string ours(bool presharedKey = true) {
    Place place;
    place.address = "10.66.1.2/32";
    place.dns = "10.66.0.1";
    place.serverPublicKey = kKey;
    place.presharedKey = presharedKey ? kKey : "";
    place.endpoint = "203.0.113.7:51820";
    return std::string(wireGuardConfiguration(kKey, place, false).view());
}

// Our text with one line put in before the given line (counting from 1).
std::string with(const std::string& line, int before) {
    std::string text = ours();
    std::size_t at = 0;
    for (int n = 1; n < before; ++n) at = text.find('\n', at) + 1;
    return text.insert(at, line + "\n");
}

std::string replaced(const std::string& from, const std::string& to) {
    std::string text = ours();
    return text.replace(text.find(from), from.size(), to);
}

TEST(TunnelHelperConfiguration, AcceptsWhatWeWrite) {
    EXPECT_EQ(configurationRefusal(ours()), "");
    EXPECT_EQ(configurationRefusal(ours(false)), "");
    Place named;
    named.address = "10.66.1.2/32";
    named.dns = "10.66.0.1";
    named.serverPublicKey = kKey;
    named.endpoint = "[2001:db8::7]:51820";
    EXPECT_EQ(configurationRefusal(wireGuardConfiguration(kKey, named, true).view()), "");
    named.endpoint = "exit-1.example.net:51820";
    EXPECT_EQ(configurationRefusal(wireGuardConfiguration(kKey, named, true).view()), "");
    // Servers of either family, as many as wg-quick takes.
    for (const char* dns : {"10.66.4.1, 2001:db8::53", "::1", "fd00::", "1:2:3:4:5:6:7:8", "::ffff:10.66.4.1",
                            "1::2:3:4:5:6:7", "0.0.0.0,255.255.255.255"}) {
        named.dns = dns;
        EXPECT_EQ(configurationRefusal(wireGuardConfiguration(kKey, named, false).view()), "") << dns;
    }
}

TEST(TunnelHelperConfiguration, RefusesAnythingElseWithASentence) {
    const struct {
        std::string text;
        std::string says;
    } cases[] = {
        // Hooks, in any letter case wg-quick accepts, in either section.
        {with("PostUp = touch /root-was-here", 3), "line 3 asks for PostUp; the helper runs no"},
        {with("PreUp=id", 2), "line 2 asks for PreUp"},
        {with("predown = id", 8), "line 8 asks for predown"},
        {with("  POSTDOWN = id", 12), "line 12 asks for POSTDOWN"},
        {with("SaveConfig = true", 3), "line 3 asks for SaveConfig"},
        // A second peer, or a second interface.
        {ours() + "\n[Peer]\nPublicKey = " + kKey + "\nAllowedIPs = 0.0.0.0/0\n",
         "opens a second peer"},
        {ours() + "[Interface]\n", "opens a second [Interface]"},
        // Keys wg-quick knows but we never write, and keys nobody knows.
        {with("Table = off", 3), "line 3 has \"Table\", which Quillmere never writes"},
        {with("FwMark = 1", 3), "has \"FwMark\""},
        {with("MTU = 1280", 3), "has \"MTU\""},
        {with("ListenPort = 1", 3), "has \"ListenPort\""},
        {with("privatekey = " + kKey, 3), "has \"privatekey\""},
        {with("Address = 10.0.0.1/32", 4), "line 4 gives Address a second time"},
        {with("Endpoint = 192.0.2.1:1", 3), "line 3 has Endpoint in the wrong section"},
        {with("Endpoint", 9), "line 9 is not \"key = value\""},
        {with("[Hooks]", 9), "line 9 opens a section it does not know"},
        // Values that are not of their plain form.
        {with("DNS = 10.0.0.1; id", 4), "line 4 gives DNS a value of the wrong form"},
        {with("DNS = $(id)", 4), "gives DNS a value of the wrong form"},
        {with("DNS = ", 4), "gives DNS a value of the wrong form"},
        // DNS holds servers only: wg-quick makes any other word a search domain of the system,
        // and hex letters pass a character check.
        {with("DNS = 10.66.4.1, cafe", 4), "gives DNS a value of the wrong form"},
        {with("DNS = beef", 4), "gives DNS a value of the wrong form"},
        {with("DNS = 10.66.4", 4), "gives DNS a value of the wrong form"},
        {with("DNS = 10.66.4.256", 4), "gives DNS a value of the wrong form"},
        {with("DNS = 10.66.4.1.", 4), "gives DNS a value of the wrong form"},
        {with("DNS = 10.66.4.1,", 4), "gives DNS a value of the wrong form"},
        {with("DNS = fd00::1::2", 4), "gives DNS a value of the wrong form"},
        {with("DNS = 1:2:3:4:5:6:7", 4), "gives DNS a value of the wrong form"},
        {with("DNS = 1:2:3:4:5:6:7:8:9", 4), "gives DNS a value of the wrong form"},
        {with("DNS = abcde::1", 4), "gives DNS a value of the wrong form"},
        {with("DNS = ::ffff:10.66.4", 4), "gives DNS a value of the wrong form"},
        {replaced("PersistentKeepalive = 25", "PersistentKeepalive = 25 # PostUp = id"),
         "line 11 gives PersistentKeepalive a value of the wrong form"},
        // Incomplete, or not text at all.
        {"[Interface]\nPrivateKey = " + kKey + "\nAddress = 10.66.1.2/32\n", "it has no peer"},
        {"[Peer]\n", "line 1 opens [Peer] before [Interface]"},
        {"", "it has no peer"},
        {"[Interface]\r\nPrivateKey = " + kKey + "\n", "not plain text"},
        {std::string("[Interface]\n") + '\0' + "PostUp = id\n", "not plain text"},
        {ours() + std::string(kMaxConfiguration, '\n'), "longer than any it takes"},
    };
    for (const auto& c : cases) {
        const std::string said = configurationRefusal(c.text);
        EXPECT_NE(said.find(c.says), std::string::npos) << said << "\n---\n" << c.text;
        EXPECT_EQ(said.rfind("The tunnel helper refused the configuration: ", 0), 0u) << said;
    }
}

// Replaced in one transaction: never a moment without a block, never a second table.
const std::string kTable = "table inet quillmere\ndelete table inet quillmere\ntable inet quillmere {\n";
const std::string kLeaving =
    "\tchain leaving {\n"
    "\t\ttype filter hook postrouting priority 0; policy drop;\n"
    "\t\toifname \"lo\" accept\n"
    "\t\toifname \"Quillmere\" accept\n"
    "\t\tmeta mark 51821 accept\n"
    "\t\tudp sport 68 udp dport 67 accept\n"
    "\t\tudp sport 546 udp dport 547 accept\n"
    "\t\ticmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept\n";
const std::string kEnd = "\t}\n}\n";

// The rules read whole: a rule added, dropped or loosened fails here, not only in a capture. In
// particular nothing lets the tunnel's server's address through as such: only WireGuard's mark.
TEST(TunnelHelperKillSwitch, LetsOutOnlyTheTunnelWireGuardsMarkAndWhatANetworkNeeds) {
    EXPECT_EQ(killSwitchRules("Quillmere", 51821), kTable + kLeaving + kEnd);
    EXPECT_EQ(killSwitchRemoval(), "table inet quillmere\ndelete table inet quillmere\n");
}

AttachedNetwork network(const char* interface, std::initializer_list<unsigned char> address, int length) {
    const std::vector<unsigned char> bytes(address);
    return *attachedNetwork(interface, bytes.size() == 16, bytes.data(), length);
}

// Letting the local network through adds its two sets and what multicast DNS needs, and nothing
// of the private ranges as such: a network beyond the router stays blocked, and so do LLMNR and
// SSDP. Each network goes out only by its own link.
TEST(TunnelHelperKillSwitch, WithTheLocalNetworkLetsOutOnlyEachLinksOwnNetworkAndMulticastDns) {
    const std::string localRules =
        "\t\toifname . ip daddr @local4 accept\n"
        "\t\toifname . ip6 daddr @local6 accept\n"
        "\t\tip daddr 224.0.0.251 udp dport 5353 accept\n"
        "\t\tip6 daddr ff02::fb udp dport 5353 accept\n"
        "\t\ticmpv6 type { mld-listener-report, mld2-listener-report } accept\n";
    const std::vector<AttachedNetwork> local = tidyNetworks({
        network("eth0", {192, 168, 1, 37}, 24),
        network("wlan0", {10, 20, 0, 4}, 8),
        network("eth0", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 64),
    });
    EXPECT_EQ(killSwitchRules("Quillmere", 51821, local),
              kTable +
              "\tset local4 {\n\t\ttype ifname . ipv4_addr\n\t\tflags interval\n"
              "\t\telements = { \"eth0\" . 192.168.1.0/24, \"wlan0\" . 10.20.0.0/16 }\n\t}\n"
              "\tset local6 {\n\t\ttype ifname . ipv6_addr\n\t\tflags interval\n"
              "\t\telements = { \"eth0\" . fe80::/64 }\n\t}\n" +
              kLeaving + localRules + kEnd);
    // On, with no network attached (a cable pulled): the sets are there, empty, for the next.
    EXPECT_EQ(killSwitchRules("Quillmere", 51821, std::vector<AttachedNetwork>{}),
              kTable +
              "\tset local4 {\n\t\ttype ifname . ipv4_addr\n\t\tflags interval\n\t}\n"
              "\tset local6 {\n\t\ttype ifname . ipv6_addr\n\t\tflags interval\n\t}\n" +
              kLeaving + localRules + kEnd);
}

}  // namespace
}  // namespace qm
