// The HTTPS server both roles answer through: Beast on one Asio io_context, so a slow or idle
// client ties no thread. Each connection carries one request: a handshake and the headers within
// 10 s, the body (at most 64 KiB) within 10 s more, then the answer and the close; headers past
// 8 KiB are answered 431. With every place taken, the oldest connection still sending its request
// from the source that holds the most such is closed to make room; when all are being answered,
// the newcomer is closed at once. So descriptors and memory are bounded by the cap, clients that
// trickle bytes cannot keep out one that sends its request whole, and one source cannot close
// everyone else's.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "server/config.h"
#include "server/request_body.h"

namespace qm::server {

struct Request {
    std::string method;
    std::string target;  // path and query
    std::string body;
    std::string bearer;  // from "Authorization: Bearer", empty when none
    std::string forwardedFor;  // every X-Forwarded-For line, joined with commas
    boost::asio::ip::address peer;
};

// Answers a request, now or later, on the io_context's thread.
using Respond = std::function<void(Answer)>;
using Handler = std::function<void(const Request&, Respond)>;

struct Limits {
    std::size_t maxConnections = 512;
    std::chrono::seconds headerTime{10};
    std::chrono::seconds bodyTime{10};
};

// A TLS context of ours (TLS 1.2 with ECDHE and AEAD ciphers, or 1.3) from a certificate chain file and its key file;
// throws a sentence naming the file when one cannot be read or they do not belong together.
std::shared_ptr<boost::asio::ssl::context> serverTls(const Listen& listen);

class HttpServer {
public:
    // Binds at once; throws a sentence when the address is in use or cannot be had.
    HttpServer(boost::asio::io_context& io, const Listen& listen, Handler handler, Limits limits = {});
    // Takes a socket that is already listening (systemd's socket activation holds ports below
    // 1024 for a program without capabilities), after checking that it listens on the address and
    // port the configuration names; throws the sentence when not. The server owns the socket then.
    HttpServer(boost::asio::io_context& io, const Listen& listen, int listening, Handler handler,
               Limits limits = {});
    ~HttpServer();

    // Reads the certificate and key again; on failure keeps the old ones and throws the sentence.
    void reloadCertificate();
    void stop();
    std::uint16_t port() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace qm::server
