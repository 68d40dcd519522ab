#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>

#include "tunnel/attached_networks.h"

namespace qm {

namespace {

int prefixLength(const unsigned char* mask, std::size_t bytes) {
    int length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length += std::popcount(static_cast<unsigned>(mask[i]));
    return length;
}

}  // namespace

std::vector<AttachedNetwork> attachedNetworks(std::string_view tunnelInterface) {
    std::vector<AttachedNetwork> networks;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return networks;
    std::size_t looked = 0;
    for (const ifaddrs* entry = list; entry != nullptr && looked < kMostAddresses;
         entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        ++looked;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0 ||
            tunnelInterface == entry->ifa_name) {
            continue;
        }
        // A point-to-point link's network is its far end's.
        const sockaddr* at = entry->ifa_addr;
        if ((entry->ifa_flags & IFF_POINTOPOINT) != 0 && entry->ifa_dstaddr != nullptr &&
            entry->ifa_dstaddr->sa_family == family) {
            at = entry->ifa_dstaddr;
        }
        const sockaddr* mask = entry->ifa_netmask;
        std::optional<AttachedNetwork> network;
        if (family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(at);
            const int length =
                mask ? prefixLength(reinterpret_cast<const unsigned char*>(
                                        &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr),
                                    4)
                     : 32;
            network = attachedNetwork(entry->ifa_name, false,
                                      reinterpret_cast<const unsigned char*>(&address->sin_addr),
                                      length);
        } else {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(at);
            const int length =
                mask ? prefixLength(reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr,
                                    16)
                     : 128;
            network = attachedNetwork(entry->ifa_name, true, address->sin6_addr.s6_addr, length);
        }
        if (network) networks.push_back(std::move(*network));
    }
    ::freeifaddrs(list);
    return tidyNetworks(std::move(networks));
}

}  // namespace qm
