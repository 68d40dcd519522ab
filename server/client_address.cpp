#include "server/client_address.h"

#include <algorithm>

namespace qm::server {

namespace asio = boost::asio;

asio::ip::address plainAddress(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

namespace {

bool trusted(const asio::ip::address& address, const std::vector<std::string>& proxies) {
    return std::any_of(proxies.begin(), proxies.end(), [&](const std::string& proxy) {
        // With an error_code make_address does not throw; an entry that cannot be parsed matches
        // nothing.
        boost::system::error_code error;
        const auto parsed = asio::ip::make_address(proxy, error);
        return !error && plainAddress(parsed) == address;
    });
}

std::string_view trimmed(std::string_view word) {
    const auto first = word.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return word.substr(first, word.find_last_not_of(" \t") - first + 1);
}

}  // namespace

asio::ip::address clientAddress(const asio::ip::address& peer, std::string_view forwardedFor,
                                 const std::vector<std::string>& proxies) {
    asio::ip::address seen = plainAddress(peer);
    std::string_view rest = forwardedFor;
    while (trusted(seen, proxies) && !rest.empty()) {
        const auto comma = rest.rfind(',');
        const std::string_view word = trimmed(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
        boost::system::error_code error;
        const auto hop = asio::ip::make_address(std::string(word), error);
        if (error) break;
        seen = plainAddress(hop);
    }
    return seen;
}

}  // namespace qm::server
