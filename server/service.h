// The service: the exits list, grants, the leak check and the chat, over the HTTP server.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/http_client.h"
#include "server/http_server.h"
#include "server/store.h"
#include "server/tokens.h"

namespace qm::server {

class Service {
public:
    // Opens the store and reads the signing key; throws a sentence when either fails.
    Service(boost::asio::io_context& io, const ServiceSettings& settings);

    void handle(const Request& request, Respond respond);
    // Polls every exit's health now and then every 10 s.
    void startPolling();
    void stopPolling();

    // What the service knows of an exit's health; set by the polls, or by tests.
    enum class Health { Down, Up, Full };
    void setHealth(std::size_t exit, Health health, std::chrono::steady_clock::time_point when);

    // The answers, for tests that need no sockets.
    Answer exits() const;
    Answer grant(const Request& request);
    Answer check(const Request& request) const;

private:
    Health healthOf(std::size_t exit) const;
    void poll();
    void chat(const Request& request, Respond respond);

    boost::asio::io_context& io_;
    ServiceSettings settings_;
    AccountStore accounts_;
    SigningKey signing_;
    std::shared_ptr<boost::asio::ssl::context> exitTls_;
    std::shared_ptr<boost::asio::ssl::context> chatTls_;
    boost::asio::steady_timer timer_;
    struct Seen {
        Health health = Health::Down;
        std::chrono::steady_clock::time_point when{};
    };
    std::vector<Seen> seen_;
    int chats_ = 0;
};

}  // namespace qm::server
