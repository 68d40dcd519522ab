#include "server/exit_firewall.h"

#include <gtest/gtest.h>

namespace qm::server {
namespace {

ExitSettings settings() {
    ExitSettings exit;
    exit.interface = "qm-tun";
    exit.outside = "eth0";
    exit.listen.address = "192.0.2.1";
    exit.listen.port = 8444;
    return exit;
}

// The table read whole: a rule added, dropped, loosened or moved to another chain (the
// isolation rule into input, where it would never see a client's packet to another) fails here.
TEST(ExitFirewall, ConfinesClientsToTheInternetTheResolverAndOurOwnPorts) {
    ExitSettings exit = settings();
    exit.reachable = {"10.8.0.0/16", "fd00::/8", "192.168.7.0/24"};
    exit.localService = Listen{"0.0.0.0", 443, "/c.pem", "/k.pem"};
    EXPECT_EQ(exitFirewall(exit),
              "table inet quillmere_exit {\n"
              "  set not_internet4 {\n"
              "    type ipv4_addr; flags interval;\n"
              "    elements = { 0.0.0.0/8, 10.0.0.0/8, 100.64.0.0/10, 127.0.0.0/8, 169.254.0.0/16, "
              "172.16.0.0/12, 192.0.0.0/24, 192.0.2.0/24, 192.88.99.0/24, 192.168.0.0/16, 198.18.0.0/15, "
              "198.51.100.0/24, 203.0.113.0/24, 224.0.0.0/4, 240.0.0.0/4 }\n"
              "  }\n"
              "  set not_internet6 {\n"
              "    type ipv6_addr; flags interval;\n"
              "    elements = { ::/127, ::ffff:0.0.0.0/96, 64:ff9b::/96, 64:ff9b:1::/48, 100::/64, 2001::/23, "
              "2001:db8::/32, 2002::/16, 3fff::/20, 5f00::/16, fc00::/7, fe80::/10, fec0::/10, ff00::/8 }\n"
              "  }\n"
              "  set reachable4 {\n"
              "    type ipv4_addr; flags interval; auto-merge;\n"
              "    elements = { 10.8.0.0/16, 192.168.7.0/24 }\n"
              "  }\n"
              "  set reachable6 {\n"
              "    type ipv6_addr; flags interval; auto-merge;\n"
              "    elements = { fd00::/8 }\n"
              "  }\n"
              "  chain prerouting {\n"
              "    type filter hook prerouting priority filter; policy accept;\n"
              "    iifname != { \"qm-tun\", \"lo\" } ip saddr 10.66.0.0/16 drop\n"
              "  }\n"
              "  chain input {\n"
              "    type filter hook input priority filter; policy accept;\n"
              "    iifname \"qm-tun\" ct state established,related accept\n"
              "    iifname \"qm-tun\" ip daddr { 10.66.4.1, 10.66.4.2 } udp dport 53 accept\n"
              "    iifname \"qm-tun\" ip daddr { 10.66.4.1, 10.66.4.2 } tcp dport 53 accept\n"
              "    iifname \"qm-tun\" ip daddr 10.66.4.1 icmp type echo-request accept\n"
              "    iifname \"qm-tun\" ip daddr 192.0.2.1 tcp dport 8444 accept\n"
              "    iifname \"qm-tun\" tcp dport 443 accept\n"
              "    iifname \"qm-tun\" drop\n"
              "  }\n"
              "  chain forward {\n"
              "    type filter hook forward priority filter; policy accept;\n"
              "    iifname \"qm-tun\" jump from_tunnel\n"
              "    oifname \"qm-tun\" ct state established,related accept\n"
              "    oifname \"qm-tun\" drop\n"
              "    iifname \"eth0\" ct state established,related accept\n"
              "    iifname \"eth0\" ct status dnat accept\n"
              "    iifname \"eth0\" drop\n"
              "  }\n"
              "  chain from_tunnel {\n"
              "    oifname \"qm-tun\" drop\n"
              "    ip daddr @reachable4 accept\n"
              "    ip6 daddr @reachable6 accept\n"
              "    oifname != \"eth0\" drop\n"
              "    ip daddr @not_internet4 drop\n"
              "    ip6 daddr @not_internet6 drop\n"
              "    accept\n"
              "  }\n"
              "  chain postrouting {\n"
              "    type nat hook postrouting priority srcnat; policy accept;\n"
              "    ip saddr 10.66.0.0/16 oifname != { \"qm-tun\", \"lo\" } masquerade\n"
              "  }\n"
              "}\n");
}

// Nothing listed: the operator's sets stay empty, and an exit alone opens its own port only
// (here on every address of an IPv6 wildcard, or on its one IPv6 address).
TEST(ExitFirewall, AnExitAloneListsNothingAndOpensOnlyItsOwnPort) {
    ExitSettings exit = settings();
    exit.listen.address = "::";
    std::string table = exitFirewall(exit);
    EXPECT_NE(table.find("  set reachable4 {\n    type ipv4_addr; flags interval; auto-merge;\n  }\n"),
              std::string::npos) << table;
    EXPECT_NE(table.find("  set reachable6 {\n    type ipv6_addr; flags interval; auto-merge;\n  }\n"),
              std::string::npos) << table;
    EXPECT_NE(table.find("    iifname \"qm-tun\" ip daddr 10.66.4.1 icmp type echo-request accept\n"
                         "    iifname \"qm-tun\" tcp dport 8444 accept\n"
                         "    iifname \"qm-tun\" drop\n"),
              std::string::npos) << table;
    exit.listen.address = "2001:db8::1";
    table = exitFirewall(exit);
    EXPECT_NE(table.find("    iifname \"qm-tun\" ip6 daddr 2001:db8::1 tcp dport 8444 accept\n    iifname \"qm-tun\" drop\n"),
              std::string::npos) << table;
}

}  // namespace
}  // namespace qm::server
