// The networks the kill switch may let through: each address's own network, never wider than a
// home or office network, under names that can stand in its rules as they are.
#include "tunnel/attached_networks.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace qm {
namespace {

// The network of the address text on the interface, as the kill switch would take it.
std::optional<AttachedNetwork> attachedOn(const std::string& interface, const std::string& address,
                                          int length) {
    const bool ipv6 = address.find(':') != std::string::npos;
    unsigned char bytes[16] = {};
    EXPECT_EQ(::inet_pton(ipv6 ? AF_INET6 : AF_INET, address.c_str(), bytes), 1)
        << address << " is not an address";
    return attachedNetwork(interface, ipv6, bytes, length);
}

// The network of the address text on eth0, as the kill switch would write it; "" when none.
std::string networkOf(const std::string& address, int length, const std::string& interface = "eth0") {
    const auto network = attachedOn(interface, address, length);
    return network ? network->prefix() : "";
}

TEST(AttachedNetworks, AreEachAddresssOwnNetworkNarrowedToWhatAHomeOrOfficeHas) {
    const struct {
        const char* address;
        int length;
        const char* network;
    } cases[] = {
        {"192.168.1.37", 24, "192.168.1.0/24"},
        {"192.0.2.2", 32, "192.0.2.2/32"},
        {"172.20.7.9", 20, "172.20.0.0/20"},
        // A network that calls a /8, or everything, its own is only the /16 around the address.
        {"10.1.2.3", 8, "10.1.0.0/16"},
        {"203.0.113.9", 0, "203.0.0.0/16"},
        {"fe80::1c2:3ff:fe04:506", 64, "fe80::/64"},
        {"2001:db8:1:2:3:4:5:6", 48, "2001:db8:1:2::/64"},
        {"2001:db8::1", 128, "2001:db8::1/128"},
        {"2001:db8:0:1:0:0:7:0", 112, "2001:db8:0:1::7:0/112"},
        {"::", 0, "::/64"},
        // Out of range for its family.
        {"192.168.1.1", 33, ""},
        {"2001:db8::1", 129, ""},
        {"192.168.1.1", -1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(networkOf(c.address, c.length), c.network) << c.address;
}

TEST(AttachedNetworks, ComeOnlyFromInterfacesWhoseNamesAreSafeInTheRules) {
    for (const char* name : {"eth0", "wlp2s0", "br-1a2b", "veth.9_x", "abcdefghijklmno"}) {
        EXPECT_EQ(networkOf("192.168.1.37", 24, name), "192.168.1.0/24") << name;
    }
    for (const char* name : {"", "a\"b", "eth0 x", "eth0\"; flush", "abcdefghijklmnop", "eth0\n"}) {
        EXPECT_EQ(networkOf("192.168.1.37", 24, name), "") << name;
    }
}

TEST(AttachedNetworks, AreTidiedOnceEachNoneInsideAnotherAndBounded) {
    const auto on = [](const std::string& interface, const char* address, int length) {
        return *attachedOn(interface, address, length);
    };
    const auto tidied = tidyNetworks({
        on("wlan0", "fe80::1", 64), on("eth0", "192.168.1.6", 32), on("eth0", "192.168.1.5", 24),
        on("eth0", "192.168.1.9", 24), on("wlan0", "192.168.1.5", 24), on("eth0", "fe80::2", 64),
        on("eth0", "2001:db8::5", 64), on("eth0", "2001:db8::5", 128),
    });
    // Same network on two links stays twice (each link's own); nftables refuses overlaps on one.
    EXPECT_EQ(networksText(tidied),
              "eth0 192.168.1.0/24\n"
              "eth0 2001:db8::/64\n"
              "eth0 fe80::/64\n"
              "wlan0 192.168.1.0/24\n"
              "wlan0 fe80::/64\n");

    // A host of many containers: at most so many of each family, the rest left out.
    std::vector<AttachedNetwork> many;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "veth" + std::to_string(i);
        many.push_back(on(name, "fe80::1", 64));
        many.push_back(on(name, "10.0.0.1", 24));
    }
    many.push_back(on("eth0", "10.0.0.1", 24));
    const auto bounded = tidyNetworks(many);
    EXPECT_EQ(std::count_if(bounded.begin(), bounded.end(), [](const auto& n) { return n.ipv6; }),
              static_cast<long>(kMostAttachedNetworks));
    EXPECT_EQ(bounded.size(), 2 * kMostAttachedNetworks);
    EXPECT_EQ(bounded.front().interface, "eth0") << "the order is fixed, not the order given";
}

}  // namespace
}  // namespace qm
