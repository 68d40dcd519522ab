// Who a request came from: the connection's address, or behind proxies this service trusts, the
// address the nearest untrusted hop was seen with.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qm::server {

// An IPv4-mapped IPv6 address as IPv4; any other as it is.
boost::asio::ip::address plainAddress(const boost::asio::ip::address& address);

// `forwardedFor` is every X-Forwarded-For line of the request joined with commas, in order. Each
// trusted proxy appends the address it was reached from, so the list is read from the right:
// while the hop that handed the request on is a trusted proxy, the next address to the left is
// believed. The first hop that is not a proxy is the client; a word that is no address stops the
// reading at the last trusted hop, as anything left of it could have been written by anyone.
boost::asio::ip::address clientAddress(const boost::asio::ip::address& peer, std::string_view forwardedFor,
                                       const std::vector<std::string>& proxies);

}  // namespace qm::server
