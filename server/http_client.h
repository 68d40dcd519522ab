// One outbound request on the server's io_context: the health polls of the exits and the chat's
// question to its model. Never blocks; answers status 0 on any failure or when the time is up.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qm::server {

struct Fetched {
    unsigned status = 0;
    std::string body;
};

// TLS for outbound requests: the system's authorities, or the given authority file instead.
std::shared_ptr<boost::asio::ssl::context> clientTls(const std::string& authorityFile);

// url is http:// or https:// (host, optional port, path); the body, when not empty, is sent as
// JSON. Answers over 1 MiB count as no answer.
void fetch(boost::asio::io_context& io, std::shared_ptr<boost::asio::ssl::context> tls,
           const std::string& method, const std::string& url, std::string body,
           std::chrono::milliseconds limit, std::function<void(Fetched)> done);

}  // namespace qm::server
