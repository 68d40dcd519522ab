// The networks this computer is attached to: for each address of an interface, the prefix it
// shares with its neighbours there (a printer, a NAS, a television). The tunnel helper lets them
// through the kill switch when asked to, and the program compares them with what the helper let
// through, so both read them the same way, from the kernel alone: nothing a user wrote.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Of each family, at most this many networks: a computer has a handful; a host of many
// containers has one link-local network per container's link, and the rest are left out.
inline constexpr std::size_t kMostAttachedNetworks = 256;
// Addresses looked at, at most: what lies beyond is left out too.
inline constexpr std::size_t kMostAddresses = 4096;
// A network that calls more than this much its own is taken as the part of it around the
// address: a hostile network's wide mask, beside its routes past the tunnel, would otherwise let
// whatever it likes out in the clear. A home or office network is a /24 (IPv4) or a /64 (IPv6).
inline constexpr int kWidestIpv4Network = 16;
inline constexpr int kWidestIpv6Network = 64;

struct AttachedNetwork {
    std::string interface;
    bool ipv6 = false;
    // The network's first address (4 bytes for IPv4), and its prefix length.
    std::array<unsigned char, 16> address{};
    int length = 0;

    // "192.168.1.0/24", "fe80::/64".
    std::string prefix() const;
    auto operator<=>(const AttachedNetwork&) const = default;
};

// The network of one address of an interface, narrowed as above; nothing when the interface's
// name is not one that can be written into the kill switch's rules as it is, or the address is
// not of its family's size.
std::optional<AttachedNetwork> attachedNetwork(std::string_view interface, bool ipv6,
                                               const unsigned char* address, int length);

// In a fixed order, each once, none inside another of the same interface (nftables refuses
// overlapping intervals), at most kMostAttachedNetworks of each family.
std::vector<AttachedNetwork> tidyNetworks(std::vector<AttachedNetwork> networks);

// One line each, "eth0 192.168.1.0/24": what the helper records it let through, and what the
// program compares with it.
std::string networksText(const std::vector<AttachedNetwork>& networks);

// The networks of every interface that is up, but loopback and the tunnel's, tidied; the kernel's
// own answer (getifaddrs, through netlink). Linux only.
std::vector<AttachedNetwork> attachedNetworks(std::string_view tunnelInterface);

}  // namespace qm
