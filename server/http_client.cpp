#include "server/http_client.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <regex>

namespace qm::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

std::shared_ptr<ssl::context> clientTls(const std::string& authorityFile) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    boost::system::error_code error;
    if (authorityFile.empty()) context->set_default_verify_paths();
    else context->load_verify_file(authorityFile, error);
    if (error)
        throw std::runtime_error("the authority file " + authorityFile + " holds no certificate in PEM form");
    context->set_verify_mode(ssl::verify_peer);
    return context;
}

namespace {

struct Url {
    bool tls = false;
    std::string host, port, path;
};

std::optional<Url> parseUrl(const std::string& url) {
    static const std::regex pattern(R"(^(https?)://([A-Za-z0-9.-]+)(?::(\d{1,5}))?(/[!-~]*)?$)");
    std::smatch match;
    if (url.size() > 2048 || !std::regex_match(url, match, pattern)) return std::nullopt;
    Url parts;
    parts.tls = match[1] == "https";
    parts.host = match[2];
    parts.port = match[3].matched ? std::string(match[3]) : (parts.tls ? "443" : "80");
    parts.path = match[4].matched ? std::string(match[4]) : "/";
    return parts;
}

template <bool Tls>
class Call : public std::enable_shared_from_this<Call<Tls>> {
    using Stream = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

public:
    Call(asio::io_context& io, std::shared_ptr<ssl::context> tls, Url url,
         std::function<void(Fetched)> done)
        : resolver_(io), timer_(io), tls_(std::move(tls)), stream_(makeStream(io)), url_(std::move(url)),
          done_(std::move(done)) {}

    void start(const std::string& method, std::string body, std::chrono::milliseconds limit) {
        request_.method_string(method);
        request_.target(url_.path);
        request_.version(11);
        request_.set(http::field::host, url_.host);
        request_.set(http::field::user_agent, "quillmere-server");
        if (!body.empty()) request_.set(http::field::content_type, "application/json");
        request_.body() = std::move(body);
        request_.prepare_payload();
        parser_.body_limit(1 << 20);
        deadline_ = std::chrono::steady_clock::now() + limit;
        // One limit for the whole call, the name's lookup included: a resolver that hangs (its
        // lookup runs where a cancel cannot reach) is left behind, and its answer ignored.
        timer_.expires_at(deadline_);
        timer_.async_wait([self = this->shared_from_this()](beast::error_code error) {
            if (!error) self->fail(FetchFailure::TimedOut);
        });
        if constexpr (Tls) {
            SSL* ssl = stream_.native_handle();
            SSL_set_tlsext_host_name(ssl, url_.host.c_str());
            X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
            // A certificate names an address as an address, a host as a name.
            if (X509_VERIFY_PARAM_set1_ip_asc(param, url_.host.c_str()) != 1)
                X509_VERIFY_PARAM_set1_host(param, url_.host.c_str(), 0);
        }
        resolver_.async_resolve(url_.host, url_.port,
                                [self = this->shared_from_this()](beast::error_code error,
                                                                  tcp::resolver::results_type found) {
                                    if (!self->done_) return;
                                    if (error) return self->fail(FetchFailure::Unreachable);
                                    self->tcp().expires_at(self->deadline_);
                                    self->tcp().async_connect(found, [self](beast::error_code failure,
                                                                            const tcp::endpoint&) {
                                        if (failure) return self->fail(self->timedOut(failure));
                                        self->handshake();
                                    });
                                });
    }

private:
    Stream makeStream(asio::io_context& io) {
        if constexpr (Tls) return Stream(io, *tls_);
        else return Stream(io);
    }
    beast::tcp_stream& tcp() {
        if constexpr (Tls) return beast::get_lowest_layer(stream_);
        else return stream_;
    }

    void handshake() {
        if constexpr (Tls) {
            stream_.async_handshake(ssl::stream_base::client,
                                    [self = this->shared_from_this()](beast::error_code error) {
                                        if (error) return self->fail(self->handshakeFailure(error));
                                        self->send();
                                    });
        } else {
            send();
        }
    }

    void send() {
        http::async_write(stream_, request_,
                          [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                              if (error) return self->fail(self->timedOut(error));
                              http::async_read(self->stream_, self->buffer_, self->parser_,
                                               [self](beast::error_code failure, std::size_t) {
                                                   if (failure) return self->fail(self->readFailure(failure));
                                                   self->result_.status = self->parser_.get().result_int();
                                                   self->result_.body = std::move(self->parser_.get().body());
                                                   self->finish();
                                               });
                          });
    }

    // The first failure is the one told: a timer that ends the call makes the steps under way
    // fail too.
    void fail(FetchFailure failure) {
        if (done_ && result_.failure == FetchFailure::None) result_.failure = failure;
        finish();
    }
    // The stream's own time limit (the deadline) ends a connect, a write or a read as a timeout.
    static FetchFailure timedOut(const beast::error_code& error) {
        return error == beast::error::timeout ? FetchFailure::TimedOut : FetchFailure::Unreachable;
    }
    FetchFailure readFailure(const beast::error_code& error) const {
        // A connection closed before any answer is no answer; one that answers what is no HTTP is
        // unreadable.
        if (error == http::error::end_of_stream) return FetchFailure::Unreachable;
        if (error.category() == make_error_code(http::error::bad_version).category()) return FetchFailure::Unreadable;
        return timedOut(error);
    }
    // Why the handshake failed: the certificate as OpenSSL judged it, or the TLS itself.
    FetchFailure handshakeFailure(const beast::error_code& error) {
        if (error == beast::error::timeout) return FetchFailure::TimedOut;
        if constexpr (Tls) {
            switch (SSL_get_verify_result(stream_.native_handle())) {
            case X509_V_OK:
                break;
            case X509_V_ERR_HOSTNAME_MISMATCH:
            case X509_V_ERR_IP_ADDRESS_MISMATCH:
                return FetchFailure::WrongName;
            case X509_V_ERR_CERT_HAS_EXPIRED:
            case X509_V_ERR_CERT_NOT_YET_VALID:
                return FetchFailure::Expired;
            default:
                return FetchFailure::Untrusted;
            }
        }
        if (error.category() == asio::error::get_ssl_category() ||
            error == asio::ssl::error::stream_truncated)
            return FetchFailure::Tls;
        return FetchFailure::Unreachable;
    }

    void finish() {
        if (!done_) return;
        timer_.cancel();
        resolver_.cancel();
        beast::error_code ignored;
        tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
        tcp().close();
        if (done_) std::exchange(done_, nullptr)(std::move(result_));
    }

    tcp::resolver resolver_;
    asio::steady_timer timer_;
    std::shared_ptr<ssl::context> tls_;
    Stream stream_;
    Url url_;
    std::function<void(Fetched)> done_;
    std::chrono::steady_clock::time_point deadline_;
    http::request<http::string_body> request_;
    beast::flat_buffer buffer_;
    http::response_parser<http::string_body> parser_;
    Fetched result_;
};

}  // namespace

void fetch(asio::io_context& io, std::shared_ptr<ssl::context> tls, const std::string& method,
           const std::string& url, std::string body, std::chrono::milliseconds limit,
           std::function<void(Fetched)> done) {
    auto parts = parseUrl(url);
    if (!parts || (parts->tls && !tls)) {
        asio::post(io, [done] { done(Fetched{0, "", FetchFailure::Unreachable}); });
        return;
    }
    if (parts->tls)
        std::make_shared<Call<true>>(io, std::move(tls), std::move(*parts), std::move(done))
            ->start(method, std::move(body), limit);
    else
        std::make_shared<Call<false>>(io, nullptr, std::move(*parts), std::move(done))
            ->start(method, std::move(body), limit);
}

}  // namespace qm::server
