// A local HTTPS stand-in for the service and the tunnel's server, for tests.
//
// A suite that uses it is declared with qm_test_suite(... SERVICE); its programs then run under
// tests/servers/with-service, which starts one fresh service (tests/servers/service.mjs) for the
// whole program, natively and under Wine alike, with a test authority made by openssl. The
// program trusts that authority (and only the program, only for its run): natively through a
// private mount namespace, under Wine through the prefix's ROOT store, which ServiceFixture
// fills on first use. Certificate checking is never switched off.
//
//     qm::test::ServiceFixture service;            // forgets earlier scripts and requests
//     service.url("/v1/vpn/exits")                 // "https://localhost:PORT/v1/vpn/exits"
//     service.answer("/v1/vpn/grant", 503, R"({"error":"full"})");
//     service.answerJson("/peers", 200, {{"dns", "10.66.4.1"}});
//     service.answerBytes("/v1/vpn/exits", 200, 1048577);   // a body of that many bytes
//     service.closeConnection("/v1/chat");         // drop the connection without an answer
//     service.requests()                           // every request since, in order
//     service.untrustedUrl(Untrusted::Expired, "/v1/vpn/check")
//
// Unscripted paths answer as a working service would: GET /v1/vpn/exits (two exits, "de" up and
// "nl" down), POST /v1/vpn/grant (grant "grant-1", until "2099-12-31", endpoint
// "127.0.0.1:51820", peers url("/peers")), GET /v1/vpn/check (127.0.0.1, not a tunnel),
// POST /v1/chat (a reply), POST /peers (a real exchange: it encapsulates to the request's "kem"
// and records the shared secret in RecordedRequest::secret), DELETE /peers (204). Anything else
// is 404. A script applies to the exact path (query included, if it has one) or to the path
// without its query, and stays until the next ServiceFixture is made.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::test {

struct RecordedRequest {
    std::string server;  // "trusted", "selfSigned", "otherHost", "expired" or "plain"
    std::string method;
    std::string path;                                          // as sent, query included
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
    std::string body;                                          // the bytes sent
    std::string secret;  // for an exchange the service answered itself: the base64 shared secret
    int connection = 0;    // the client's port: each connection has its own
    bool resumed = false;  // the TLS session was resumed from an earlier connection

    // The value of the first header of that name (names compared without case), if any.
    std::optional<std::string> header(std::string_view name) const;
};

// Servers whose certificates no client may accept.
enum class Untrusted {
    SelfSigned,  // for localhost, from no known authority
    OtherHost,   // from the test authority, for another host name
    Expired,     // from the test authority, for localhost, ended in 2020
};

class ServiceFixture {
public:
    ServiceFixture();
    ServiceFixture(const ServiceFixture&) = delete;
    ServiceFixture& operator=(const ServiceFixture&) = delete;

    std::string baseUrl() const;  // "https://localhost:PORT", without a final "/"
    std::string url(std::string_view path) const { return baseUrl() + std::string(path); }
    std::string untrustedUrl(Untrusted server, std::string_view path) const;
    // The same service over plain HTTP, which the program must never speak.
    std::string plainUrl(std::string_view path) const;
    // A file of the service's folder, as this program names it: "authority.pem",
    // "self-signed.pem", "trusted.pem" and the like.
    std::string file(std::string_view name) const { return folder_ + "/" + std::string(name); }

    // Scripts the answer to every later request for that path. headers: e.g. {"Location", ...}.
    void answer(std::string_view path, int status, std::string_view body,
                const std::map<std::string, std::string>& headers = {});
    void answerJson(std::string_view path, int status, const nlohmann::json& value);
    void answerBytes(std::string_view path, int status, std::size_t count);
    void closeConnection(std::string_view path);
    // Promises more body than it sends, then drops the connection.
    void cutShort(std::string_view path, int status, std::string_view body);

    std::vector<RecordedRequest> requests() const;

private:
    void script(std::string_view path, nlohmann::json answer);

    std::string folder_;
    nlohmann::json ports_;
    nlohmann::json script_ = nlohmann::json::object();
};

// Makes the test authority trusted for this process's requests; called by ServiceFixture.
void trustTestAuthority(const std::string& derFile);

}  // namespace qm::test
