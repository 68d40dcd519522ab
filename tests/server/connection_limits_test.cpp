// The server's places: clients that trickle their request give way to one that sends it at once,
// while requests already being answered keep theirs; a body over the cap is refused unread.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "server/http_server.h"

namespace qm::server {
namespace {

// A connection from one of loopback's addresses (127.0.0.1 unless told), each a source of its own.
int connectTo(std::uint16_t port, std::uint32_t from = INADDR_LOOPBACK) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(from);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to the test server");
    return fd;
}

void sendAll(int fd, const std::string& text) {
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// What the server sent until it closed the connection, or "open" when it is still open and
// silent after the wait.
std::string readToClose(int fd, int waitMs = 5000) {
    std::string got;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, waitMs) == 0) return got.empty() ? "open" : got;
        char chunk[4096];
        const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
        if (count <= 0) return got;
        got.append(chunk, static_cast<std::size_t>(count));
    }
}

const std::string kRequest = "GET /x HTTP/1.1\r\nHost: test\r\n\r\n";

struct Server {
    explicit Server(Handler handler) {
        server.emplace(io, Listen{"127.0.0.1", 0, {}, {}}, std::move(handler), Limits{3, std::chrono::seconds(10),
                                                                                       std::chrono::seconds(10)});
        thread = std::thread([this] { io.run(); });
    }
    ~Server() {
        boost::asio::post(io, [this] { server->stop(); });
        work.reset();
        io.stop();
        thread.join();
    }
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::optional<HttpServer> server;
    std::thread thread;
};

// A client still sends its request until the last byte of its body: one that trickles the body
// after whole headers waits as one that trickles the request line does.
TEST(ConnectionLimits, TheOldestTricklingClientGivesItsPlaceToANewcomer) {
    struct Case {
        const char* what;
        std::string sent;  // what each trickler sends before it falls silent
    };
    const std::vector<Case> cases = {
        {"a byte of the request line", "G"},
        {"whole headers and a byte of the body", "POST /x HTTP/1.1\r\nHost: test\r\nContent-Length: 100\r\n\r\n{"},
    };
    for (const auto& entry : cases) {
        Server test([](const Request&, Respond respond) { respond(Answer{200, "{\"fine\":true}"}); });
        const std::uint16_t port = test.server->port();
        // Every place taken by tricklers; the pause keeps their order the order the server
        // accepted them in, and lets a closed place be freed.
        std::vector<int> slow;
        auto trickle = [&] {
            slow.push_back(connectTo(port));
            sendAll(slow.back(), entry.sent);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        };
        for (int i = 0; i < 3; ++i) trickle();
        for (std::size_t round = 0; round < 2; ++round) {
            const int fast = connectTo(port);
            sendAll(fast, kRequest);
            const std::string answer = readToClose(fast);
            EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos)
                << entry.what << ": a whole request among tricklers got \"" << answer << "\"";
            EXPECT_NE(answer.find("{\"fine\":true}"), std::string::npos) << answer;
            ::close(fast);
            // The oldest trickler went; the others still hold their places.
            EXPECT_EQ(readToClose(slow[round], 2000), "") << entry.what << ", round " << round;
            for (std::size_t later = round + 1; later < slow.size(); ++later)
                EXPECT_EQ(readToClose(slow[later], 100), "open")
                    << entry.what << ", round " << round << ", client " << later;
            trickle();
        }
        for (int fd : slow) ::close(fd);
    }
}

// A body announced over the cap is refused as soon as its size is known, before it is read: the
// server neither waits for nor holds what a client says it will send. 200 000 bytes lies between
// the cap and the reader's own default limit.
TEST(ConnectionLimits, ABodyAnnouncedOverTheCapIsRefusedBeforeItIsRead) {
    std::atomic<bool> handled = false;
    Server test([&](const Request&, Respond respond) {
        handled = true;
        respond(Answer{200, "{}"});
    });
    const std::string post = "POST /x HTTP/1.1\r\nHost: test\r\n";
    struct Case {
        const char* what;
        std::string head;
    };
    const std::vector<Case> cases = {
        {"Content-Length of 100 MB", post + "Content-Length: 104857600\r\n\r\n"},
        {"Content-Length of 200 000 bytes", post + "Content-Length: 200000\r\n\r\n"},
        {"a chunk of 100 MB", post + "Transfer-Encoding: chunked\r\n\r\n6400000\r\n"},
    };
    for (const auto& entry : cases) {
        const int fd = connectTo(test.server->port());
        sendAll(fd, entry.head + std::string(70 * 1024, 'a'));
        // The client says no more: a server that waited for the rest of the body has no answer.
        ::shutdown(fd, SHUT_WR);
        const std::string answer = readToClose(fd);
        EXPECT_NE(answer.find("HTTP/1.1 413"), std::string::npos)
            << entry.what << " with 70 KiB sent: the server said \"" << answer.substr(0, 200)
            << "\", not 413 before reading the body";
        EXPECT_NE(answer.find("the request is too large"), std::string::npos) << entry.what;
        ::close(fd);
    }
    EXPECT_FALSE(handled) << "a request over the cap reached the handler";
}

TEST(ConnectionLimits, RequestsBeingAnsweredKeepTheirPlacesAndANewcomerIsRefused) {
    std::vector<Respond> held;
    std::promise<void> allHeld;
    Server test([&](const Request&, Respond respond) {
        held.push_back(std::move(respond));
        if (held.size() == 3) allHeld.set_value();
    });
    const std::uint16_t port = test.server->port();
    std::vector<int> answered;
    for (int i = 0; i < 3; ++i) {
        answered.push_back(connectTo(port));
        sendAll(answered.back(), kRequest);
    }
    ASSERT_EQ(allHeld.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const int refused = connectTo(port);
    sendAll(refused, kRequest);
    EXPECT_EQ(readToClose(refused), "") << "a fourth connection was kept beside three being answered";
    ::close(refused);
    boost::asio::post(test.io, [&] {
        for (auto& respond : held) respond(Answer{200, "{}"});
        // The answers hold their connections, which must not outlive the io_context.
        held.clear();
    });
    for (int fd : answered) {
        EXPECT_NE(readToClose(fd).find("HTTP/1.1 200"), std::string::npos);
        ::close(fd);
    }
}

TEST(ConnectionLimits, ASourceThatFloodsEvictsItsOwnConnectionsNotAnothersSlowClient) {
    Server test([](const Request&, Respond respond) { respond(Answer{200, "{\"fine\":true}"}); });
    const std::uint16_t port = test.server->port();
    // The slow client came first, and is the oldest of all that wait.
    const int slow = connectTo(port, 0x7F000002);  // 127.0.0.2
    sendAll(slow, "GET /x HTTP/1.1\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<int> flood;
    for (int i = 0; i < 20; ++i) {
        flood.push_back(connectTo(port));
        sendAll(flood.back(), "G");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(readToClose(slow, 200), "open") << "the flood evicted another source's client";
    sendAll(slow, "Host: test\r\n\r\n");
    EXPECT_NE(readToClose(slow).find("HTTP/1.1 200"), std::string::npos);
    ::close(slow);
    // Of the flood, only the last two still hold places.
    int open = 0;
    for (int fd : flood) {
        open += readToClose(fd, 50) == "open";
        ::close(fd);
    }
    EXPECT_EQ(open, 2);
}

TEST(Headers, AnOversizedHeaderIsAnswered431AndEveryForwardedForLineReachesTheHandler) {
    std::promise<std::string> forwarded;
    Server test([&](const Request& request, Respond respond) {
        forwarded.set_value(request.forwardedFor);
        respond(Answer{200, "{}"});
    });
    const int large = connectTo(test.server->port());
    sendAll(large, "GET /x HTTP/1.1\r\nHost: test\r\nX-Filler: " + std::string(20000, 'a') + "\r\n\r\n");
    ::shutdown(large, SHUT_WR);  // all sent: the server's reading of the rest ends here
    const std::string answer = readToClose(large);
    EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer.substr(0, 80);
    EXPECT_NE(answer.find("{\"error\":\"the request's header is too large\"}"), std::string::npos);
    ::close(large);

    const int proxied = connectTo(test.server->port());
    sendAll(proxied, "GET /x HTTP/1.1\r\nHost: test\r\nX-Forwarded-For: 10.66.1.1\r\nx-forwarded-for: "
                     "192.0.2.9, 198.51.100.7\r\n\r\n");
    EXPECT_NE(readToClose(proxied).find("HTTP/1.1 200"), std::string::npos);
    ::close(proxied);
    auto seen = forwarded.get_future();
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(seen.get(), "10.66.1.1,192.0.2.9, 198.51.100.7");
}

}  // namespace
}  // namespace qm::server
