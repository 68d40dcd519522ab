#include "server/http_server.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <array>
#include <cstring>
#include <list>

#include "server/eviction.h"

namespace qm::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

std::shared_ptr<ssl::context> serverTls(const Listen& listen) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    // TLS 1.2 only with forward secrecy and an AEAD cipher (1.3 has no other kind): no CBC, no
    // SHA-1 MACs, no static RSA key exchange.
    if (SSL_CTX_set_cipher_list(context->native_handle(), "ECDHE+AESGCM:ECDHE+CHACHA20") != 1)
        throw std::runtime_error("this system's TLS library offers none of the ciphers the server uses");
    boost::system::error_code error;
    context->use_certificate_chain_file(listen.certificate.string(), error);
    if (error)
        throw std::runtime_error("the certificate file " + listen.certificate.string() +
                                 " does not hold a certificate in PEM form");
    context->use_private_key_file(listen.key.string(), ssl::context::pem, error);
    if (error)
        throw std::runtime_error("the key file " + listen.key.string() +
                                 " does not hold a private key in PEM form");
    if (SSL_CTX_check_private_key(context->native_handle()) != 1)
        throw std::runtime_error("the certificate " + listen.certificate.string() +
                                 " does not match its key " + listen.key.string());
    return context;
}

namespace {

// What the server may do to a connection that has not yet sent its whole request.
class Waiting {
public:
    virtual ~Waiting() = default;
    virtual void evict() = 0;
    virtual const Source& source() const = 0;
};

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
    asio::io_context& io;
    Listen listen;
    Handler handler;
    Limits limits;
    tcp::acceptor acceptor;
    asio::steady_timer pause;
    std::shared_ptr<ssl::context> tls;
    std::size_t open = 0;
    // The connections still sending their request, oldest first. When every place is taken, the
    // oldest of them from the source that holds the most gives its place to the newcomer
    // (eviction.h): clients that trickle a byte a second can then hold places only as long as
    // newer ones keep arriving slower than they do, a client that sends its request at once is
    // answered however many trickle, and one source that floods evicts its own first.
    std::list<std::weak_ptr<Waiting>> waiting;

    Impl(asio::io_context& context, const Listen& settings, Handler answer, Limits bounds)
        : io(context), listen(settings), handler(std::move(answer)), limits(bounds), acceptor(context),
          pause(context) {}

    void accept();
    bool makeRoom();
};

namespace {

template <bool Tls>
class Session : public Waiting, public std::enable_shared_from_this<Session<Tls>> {
    using Stream = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

public:
    // A connection keeps the TLS context it began with, even when SIGHUP brings a new one.
    Session(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket,
            std::shared_ptr<ssl::context> tls)
        : server_(std::move(server)), tls_(std::move(tls)), stream_(makeStream(std::move(socket))) {
        ++server_->open;
        beast::error_code ignored;
        source_ = sourceOf(tcp().socket().remote_endpoint(ignored).address());
    }
    ~Session() override {
        --server_->open;
        doneWaiting();
    }

    void start() {
        server_->waiting.push_back(this->weak_from_this());
        place_ = std::prev(server_->waiting.end());
        tcp().expires_after(server_->limits.headerTime);
        if constexpr (Tls) {
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code error) {
                                        if (!error) self->readHeader();
                                    });
        } else {
            readHeader();
        }
    }

    void evict() override {
        doneWaiting();
        tcp().close();
    }
    const Source& source() const override { return source_; }

private:
    void doneWaiting() {
        if (!place_) return;
        server_->waiting.erase(*place_);
        place_.reset();
    }

    Stream makeStream(tcp::socket socket) {
        if constexpr (Tls) return Stream(std::move(socket), *tls_);
        else return Stream(std::move(socket));
    }

    beast::tcp_stream& tcp() {
        if constexpr (Tls) return beast::get_lowest_layer(stream_);
        else return stream_;
    }

    void readHeader() {
        parser_.emplace();
        parser_->header_limit(8 * 1024);
        parser_->body_limit(kMaxBodyBytes);
        tcp().expires_after(server_->limits.headerTime);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                                    self->onHeader(error);
                                });
    }

    void onHeader(beast::error_code error) {
        if (error == http::error::body_limit) return refuseLarge();
        if (error == http::error::header_limit) return refuse(431, "the request's header is too large");
        if (error) return;
        tcp().expires_after(server_->limits.bodyTime);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code failure, std::size_t) {
                             self->onBody(failure);
                         });
    }

    void onBody(beast::error_code error) {
        if (error == http::error::body_limit) return refuseLarge();
        if (error) return;
        doneWaiting();
        tcp().expires_never();
        auto& message = parser_->get();
        Request request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        request.body = std::move(message.body());
        const auto authorization = message[http::field::authorization];
        if (authorization.starts_with("Bearer ")) request.bearer = std::string(authorization.substr(7));
        // Every line of it, in order: a proxy may add its own line rather than extend the last.
        for (const auto& field : message)
            if (beast::iequals(field.name_string(), "X-Forwarded-For"))
                request.forwardedFor += (request.forwardedFor.empty() ? "" : ",") + std::string(field.value());
        beast::error_code ignored;
        request.peer = tcp().socket().remote_endpoint(ignored).address();
        // The handler may answer later (the chat waits for its model): the answer is carried
        // back to this connection's executor.
        auto executor = tcp().get_executor();
        server_->handler(request, [executor, self = this->shared_from_this()](Answer reply) {
            asio::post(executor, [self, reply = std::move(reply)]() mutable { self->answer(std::move(reply)); });
        });
    }

    void answer(Answer reply) {
        response_.result(reply.status);
        response_.version(11);
        response_.set(http::field::server, "quillmere-server");
        response_.set(http::field::content_type, reply.contentType);
        response_.set(http::field::cache_control, "no-store");
        response_.keep_alive(false);
        response_.body() = std::move(reply.body);
        response_.prepare_payload();
        tcp().expires_after(server_->limits.bodyTime);
        http::async_write(stream_, response_,
                          [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                              self->close(error);
                          });
    }

    // The client is still sending the body we will not take: read and drop it (within the time
    // and size bounds) after the answer, or closing with unread bytes would reset the connection
    // and the client would never see the answer.
    void refuseLarge() { refuse(413, "the request is too large"); }
    // Still counted as waiting while it drains, so that refused senders stay the first to go.
    void refuse(unsigned status, std::string_view sentence) {
        drain_ = true;
        answer(errorAnswer(status, sentence));
    }

    void discard(std::size_t total) {
        if (total > kMaxDrainBytes) return close(beast::error_code{});
        stream_.async_read_some(asio::buffer(scratch_),
                                [self = this->shared_from_this(), total](beast::error_code error, std::size_t count) {
                                    if (error) return self->close(beast::error_code{});
                                    self->discard(total + count);
                                });
    }

    void close(beast::error_code error) {
        if (drain_ && !error) {
            drain_ = false;
            tcp().expires_after(server_->limits.bodyTime);
            return discard(0);
        }
        if constexpr (Tls) {
            if (!error) {
                tcp().expires_after(std::chrono::seconds(2));
                stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
                    self->tcp().close();
                });
                return;
            }
        }
        beast::error_code ignored;
        tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
        tcp().close();
    }

    std::shared_ptr<HttpServer::Impl> server_;
    std::shared_ptr<ssl::context> tls_;
    Stream stream_;
    beast::flat_buffer buffer_{8 * 1024};
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    bool drain_ = false;
    Source source_{};
    std::optional<std::list<std::weak_ptr<Waiting>>::iterator> place_;
    static constexpr std::size_t kMaxDrainBytes = 1 << 20;
    std::array<char, 16 * 1024> scratch_{};
};

}  // namespace

bool HttpServer::Impl::makeRoom() {
    // A session leaves the list as it ends, so every one in it is alive; it takes itself off.
    std::vector<std::shared_ptr<Waiting>> sessions;
    std::vector<Source> sources;
    for (const auto& entry : waiting)
        if (auto session = entry.lock()) {
            sources.push_back(session->source());
            sessions.push_back(std::move(session));
        }
    const auto choice = evictionChoice(sources);
    if (!choice) return false;
    sessions[*choice]->evict();
    return true;
}

void HttpServer::Impl::accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !self->acceptor.is_open()) return;
        // Out of descriptors (or memory): try again shortly rather than spin on the same error;
        // the waiting client stays in the listen queue meanwhile.
        if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
            error == asio::error::no_memory) {
            self->pause.expires_after(std::chrono::milliseconds(100));
            self->pause.async_wait([self](beast::error_code waited) {
                if (!waited) self->accept();
            });
            return;
        }
        if (!error) {
            // Every place taken by connections whose request is complete (being answered): the
            // newcomer is refused, as those end on their own within the answer's bounds.
            if (self->open >= self->limits.maxConnections && !self->makeRoom()) {
                beast::error_code ignored;
                socket.close(ignored);
            } else if (self->tls) {
                std::make_shared<Session<true>>(self, std::move(socket), self->tls)->start();
            } else {
                std::make_shared<Session<false>>(self, std::move(socket), nullptr)->start();
            }
        }
        self->accept();
    });
}

HttpServer::HttpServer(asio::io_context& io, const Listen& listen, Handler handler, Limits limits)
    : impl_(std::make_shared<Impl>(io, listen, std::move(handler), limits)) {
    if (!listen.plain()) impl_->tls = serverTls(listen);
    const tcp::endpoint endpoint(asio::ip::make_address(listen.address), listen.port);
    const std::string where = listen.address + ":" + std::to_string(listen.port);
    beast::error_code error;
    impl_->acceptor.open(endpoint.protocol(), error);
    if (!error) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) impl_->acceptor.bind(endpoint, error);
    if (error == asio::error::address_in_use)
        throw std::runtime_error("the address " + where + " is already in use by another program");
    if (!error) impl_->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error == asio::error::access_denied && listen.port < 1024)
        throw std::runtime_error("cannot listen on " + where + ": a port below 1024 needs a capability this "
                                 "program does without; let systemd hold it (quillmere-service.socket)");
    if (error) throw std::runtime_error("cannot listen on " + where + ": " + error.message());
    impl_->accept();
}

HttpServer::HttpServer(asio::io_context& io, const Listen& listen, int listening, Handler handler, Limits limits)
    : impl_(std::make_shared<Impl>(io, listen, std::move(handler), limits)) {
    // Until the acceptor holds it, every way out closes the socket.
    try {
        int type = 0, accepting = 0;
        socklen_t size = sizeof type;
        const bool stream = ::getsockopt(listening, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
        size = sizeof accepting;
        const bool listens = ::getsockopt(listening, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) == 0 && accepting;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (!stream || !listens || ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            (address.ss_family != AF_INET && address.ss_family != AF_INET6))
            throw std::runtime_error("the socket handed to the program is not a listening TCP socket");
        tcp::endpoint given;
        std::memcpy(given.data(), &address, length);
        given.resize(length);
        if (given != tcp::endpoint(asio::ip::make_address(listen.address), listen.port))
            throw std::runtime_error("the socket handed to the program listens on " + given.address().to_string() +
                                     " port " + std::to_string(given.port()) + ", the configuration says " +
                                     listen.address + ":" + std::to_string(listen.port));
        if (!listen.plain()) impl_->tls = serverTls(listen);
        ::fcntl(listening, F_SETFD, FD_CLOEXEC);
        beast::error_code error;
        impl_->acceptor.assign(given.protocol(), listening, error);
        if (error) throw std::runtime_error("the socket handed to the program cannot be used: " + error.message());
    } catch (...) {
        ::close(listening);
        throw;
    }
    impl_->accept();
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::reloadCertificate() {
    if (impl_->listen.plain()) return;
    // Connections already open keep the context they began with.
    impl_->tls = serverTls(impl_->listen);
}

void HttpServer::stop() {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->pause.cancel();
}

std::uint16_t HttpServer::port() const {
    beast::error_code ignored;
    return impl_->acceptor.local_endpoint(ignored).port();
}

}  // namespace qm::server
