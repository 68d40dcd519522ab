#include "server/exit_firewall.h"

#include "base/tunnel_network.h"
#include "server/resolver.h"

namespace qm::server {
namespace {

// Everything that is not the internet: this-network, private, shared (carrier-grade NAT),
// loopback, link-local (where clouds serve instance credentials), protocol assignments,
// documentation, benchmarking, the 6to4 relay, multicast and the reserved rest with broadcast.
constexpr const char* kNotInternet4 =
    "0.0.0.0/8, 10.0.0.0/8, 100.64.0.0/10, 127.0.0.0/8, 169.254.0.0/16, 172.16.0.0/12, "
    "192.0.0.0/24, 192.0.2.0/24, 192.88.99.0/24, 192.168.0.0/16, 198.18.0.0/15, "
    "198.51.100.0/24, 203.0.113.0/24, 224.0.0.0/4, 240.0.0.0/4";
// The same for IPv6: unspecified and loopback, IPv4-mapped, the NAT64 prefixes (they lead back
// into IPv4 ranges), discard, protocol assignments (Teredo among them), documentation, 6to4,
// segment routing, unique-local, link-local, site-local and multicast.
constexpr const char* kNotInternet6 =
    "::/127, ::ffff:0.0.0.0/96, 64:ff9b::/96, 64:ff9b:1::/48, 100::/64, 2001::/23, "
    "2001:db8::/32, 2002::/16, 3fff::/20, 5f00::/16, fc00::/7, fe80::/10, fec0::/10, ff00::/8";

bool isIpv6(const std::string& text) { return text.find(':') != std::string::npos; }

std::string set(const std::string& name, const char* type, const std::string& elements, bool merge) {
    std::string text = "  set " + name + " {\n    type " + type + "; flags interval;" +
                       (merge ? " auto-merge;" : "") + "\n";
    if (!elements.empty()) text += "    elements = { " + elements + " }\n";
    return text + "  }\n";
}

// The listed ranges of one family, as one element list.
std::string rangesOf(const std::vector<std::string>& ranges, bool six) {
    std::string list;
    for (const auto& range : ranges) {
        if (isIpv6(range) != six) continue;
        if (!list.empty()) list += ", ";
        list += range;
    }
    return list;
}

// A port of ours that clients reach from the internet anyway, so through the tunnel too: on the
// one address it listens on, or on any of the host's when it listens on all.
std::string door(const Listen& listen, const std::string& tunnel) {
    std::string match;
    if (listen.address != "0.0.0.0" && listen.address != "::")
        match = (isIpv6(listen.address) ? "ip6 daddr " : "ip daddr ") + listen.address + " ";
    return "    iifname \"" + tunnel + "\" " + match + "tcp dport " + std::to_string(listen.port) + " accept\n";
}

}  // namespace

std::string exitFirewall(const ExitSettings& settings) {
    const std::string tunnel = "\"" + settings.interface + "\"";
    const std::string outside = "\"" + settings.outside + "\"";
    const std::string server = kTunnelDns;
    // Both of the resolver's addresses: the strict one and the one every place is given.
    const std::string resolvers = "{ " + server + ", " + kTunnelOpenDns + " }";
    std::string doors = door(settings.listen, settings.interface);
    if (settings.localService) doors += door(*settings.localService, settings.interface);
    return "table inet " + std::string(kExitTable) + " {\n" +
           set("not_internet4", "ipv4_addr", kNotInternet4, false) +
           set("not_internet6", "ipv6_addr", kNotInternet6, false) +
           set("reachable4", "ipv4_addr", rangesOf(settings.reachable, false), true) +
           set("reachable6", "ipv6_addr", rangesOf(settings.reachable, true), true) +
           // A tunnel address that comes from anywhere but the tunnel (or the host itself) is forged.
           "  chain prerouting {\n"
           "    type filter hook prerouting priority filter; policy accept;\n"
           "    iifname != { " + tunnel + ", \"lo\" } ip saddr 10.66.0.0/16 drop\n"
           "  }\n"
           // Of the host, a client reaches the resolver, an echo and our own HTTPS ports.
           "  chain input {\n"
           "    type filter hook input priority filter; policy accept;\n"
           "    iifname " + tunnel + " ct state established,related accept\n"
           "    iifname " + tunnel + " ip daddr " + resolvers + " udp dport 53 accept\n"
           "    iifname " + tunnel + " ip daddr " + resolvers + " tcp dport 53 accept\n"
           "    iifname " + tunnel + " ip daddr " + server + " icmp type echo-request accept\n" +
           doors +
           "    iifname " + tunnel + " drop\n"
           "  }\n"
           "  chain forward {\n"
           "    type filter hook forward priority filter; policy accept;\n"
           "    iifname " + tunnel + " jump from_tunnel\n"
           // Into the tunnel only replies: nobody routing 10.66.0.0/16 here reaches a client.
           "    oifname " + tunnel + " ct state established,related accept\n"
           "    oifname " + tunnel + " drop\n"
           // The exit turned forwarding on for its clients, not for the outside's neighbours:
           // from outside, only replies and what another program published (by DNAT) pass.
           "    iifname " + outside + " ct state established,related accept\n"
           "    iifname " + outside + " ct status dnat accept\n"
           "    iifname " + outside + " drop\n"
           "  }\n"
           "  chain from_tunnel {\n"
           // Clients never reach each other.
           "    oifname " + tunnel + " drop\n"
           "    ip daddr @reachable4 accept\n"
           "    ip6 daddr @reachable6 accept\n"
           // Else the internet, and only by the outside interface.
           "    oifname != " + outside + " drop\n"
           "    ip daddr @not_internet4 drop\n"
           "    ip6 daddr @not_internet6 drop\n"
           "    accept\n"
           "  }\n"
           "  chain postrouting {\n"
           "    type nat hook postrouting priority srcnat; policy accept;\n"
           "    ip saddr 10.66.0.0/16 oifname != { " + tunnel + ", \"lo\" } masquerade\n"
           "  }\n"
           "}\n";
}

}  // namespace qm::server
