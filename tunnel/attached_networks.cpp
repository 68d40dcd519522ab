#include "tunnel/attached_networks.h"

#include <algorithm>
#include <cstdio>

namespace qm {

namespace {

// What Linux allows in a name, less what could mean something inside a quoted nftables word.
bool plainInterfaceName(std::string_view name) {
    return !name.empty() && name.size() < 16 &&
           name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                  "0123456789._-") == std::string_view::npos;
}

std::size_t bytesOf(const AttachedNetwork& network) { return network.ipv6 ? 16 : 4; }

// Whether the first `length` bits of the two addresses agree.
bool samePrefix(const AttachedNetwork& a, const AttachedNetwork& b, int length) {
    for (int bit = 0; bit < length; ++bit) {
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (bit % 8));
        if ((a.address[bit / 8] & mask) != (b.address[bit / 8] & mask)) return false;
    }
    return true;
}

bool inside(const AttachedNetwork& inner, const AttachedNetwork& outer) {
    return inner.interface == outer.interface && inner.ipv6 == outer.ipv6 &&
           outer.length <= inner.length && samePrefix(inner, outer, outer.length);
}

}  // namespace

std::string AttachedNetwork::prefix() const {
    std::string text;
    if (!ipv6) {
        for (int i = 0; i < 4; ++i) text += (i ? "." : "") + std::to_string(address[i]);
    } else {
        // The longest run of two or more zero groups becomes "::", as RFC 5952 writes it.
        std::array<unsigned, 8> groups{};
        for (int i = 0; i < 8; ++i) groups[i] = address[2 * i] * 256u + address[2 * i + 1];
        int bestStart = -1, bestRun = 1;
        for (int i = 0; i < 8;) {
            int run = 0;
            while (i + run < 8 && groups[i + run] == 0) ++run;
            if (run > bestRun) bestStart = i, bestRun = run;
            i += run ? run : 1;
        }
        for (int i = 0; i < 8; ++i) {
            if (i == bestStart) {
                text += "::";
                i += bestRun - 1;
                continue;
            }
            if (!text.empty() && text.back() != ':') text += ':';
            char group[8];
            std::snprintf(group, sizeof group, "%x", groups[i]);
            text += group;
        }
    }
    return text + "/" + std::to_string(length);
}

std::optional<AttachedNetwork> attachedNetwork(std::string_view interface, bool ipv6,
                                               const unsigned char* address, int length) {
    const int bits = ipv6 ? 128 : 32;
    if (!plainInterfaceName(interface) || address == nullptr || length < 0 || length > bits) {
        return std::nullopt;
    }
    AttachedNetwork network;
    network.interface = std::string(interface);
    network.ipv6 = ipv6;
    network.length = std::max(length, ipv6 ? kWidestIpv6Network : kWidestIpv4Network);
    std::copy(address, address + bytesOf(network), network.address.begin());
    for (int bit = network.length; bit < bits; ++bit) {
        network.address[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
    }
    return network;
}

std::vector<AttachedNetwork> tidyNetworks(std::vector<AttachedNetwork> networks) {
    std::sort(networks.begin(), networks.end());
    networks.erase(std::unique(networks.begin(), networks.end()), networks.end());
    std::vector<AttachedNetwork> kept;
    std::size_t ipv4 = 0, ipv6 = 0;
    for (const auto& network : networks) {
        const bool covered = std::any_of(networks.begin(), networks.end(), [&](const auto& other) {
            return &other != &network && inside(network, other);
        });
        if (covered) continue;
        std::size_t& counted = network.ipv6 ? ipv6 : ipv4;
        if (counted == kMostAttachedNetworks) continue;
        ++counted;
        kept.push_back(network);
    }
    return kept;
}

std::string networksText(const std::vector<AttachedNetwork>& networks) {
    std::string text;
    for (const auto& network : networks) text += network.interface + " " + network.prefix() + "\n";
    return text;
}

}  // namespace qm
