// One outbound request on the server's io_context: the health polls of the exits and the chat's
// question to its model. Never blocks; answers status 0 with the failure's kind on any failure
// or when the time is up.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qm::server {

// Why there is no answer: what the operator is told of a tunnel server that does not answer.
enum class FetchFailure {
    None,         // it answered (with any status)
    Unreachable,  // no such name, no route, the connection refused or dropped
    TimedOut,
    Untrusted,    // its certificate is from no authority trusted here
    WrongName,    // its certificate is for another name than the one asked for
    Expired,      // its certificate has expired or is not valid yet
    Tls,          // no TLS could be agreed on (a plain HTTP port, say)
    Unreadable,   // its answer is not HTTP, or is over 1 MiB
};

struct Fetched {
    unsigned status = 0;
    std::string body;
    FetchFailure failure = FetchFailure::None;
};

// TLS for outbound requests: the system's authorities, or the given authority file instead;
// throws a sentence when that file holds no certificate.
std::shared_ptr<boost::asio::ssl::context> clientTls(const std::string& authorityFile);

// url is http:// or https:// (host, optional port, path); the body, when not empty, is sent as
// JSON. Answers over 1 MiB count as no answer.
void fetch(boost::asio::io_context& io, std::shared_ptr<boost::asio::ssl::context> tls,
           const std::string& method, const std::string& url, std::string body,
           std::chrono::milliseconds limit, std::function<void(Fetched)> done);

}  // namespace qm::server
