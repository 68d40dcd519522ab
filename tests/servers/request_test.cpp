/*
 * Exercises the HTTP layer from the bottom up against a local TLS service. httpRequest sends one
 * request and reports failure as status 0 with an empty body; request wraps it, writing JSON out
 * and reading JSON objects back. The helpers text and refusal then pick strings out of such an
 * object without throwing on a wrong type. Many tests end by reading the service's log, since a
 * status of 0 alone cannot tell a request that was never sent from one whose answer was lost.
 */
#include "servers/request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "servers/http.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/service_fixture.h"

namespace qm::servers {
namespace {

using nlohmann::json;

// A number, a null, a nested object and a missing key all give the fallback, and the "s" inside
// "o" is not searched. The later lines pass values that are not objects, where a plain member
// lookup would throw.
TEST(Text, GivesStringMembersAndTheFallbackForAnythingElse) {
    const json object = {{"s", "yes"}, {"n", 5}, {"z", nullptr}, {"o", {{"s", "deep"}}}};
    EXPECT_EQ(text(object, "s", "fb"), "yes");
    for (const char* key : {"n", "z", "o", "missing"}) EXPECT_EQ(text(object, key, "fb"), "fb");
    EXPECT_EQ(text(json::array({"s"}), "s", "fb"), "fb");
    EXPECT_EQ(text(json("s"), "s", "fb"), "fb");
    EXPECT_EQ(text(json(), "s", "fb"), "fb");
}

// An error that is not a string, such as 7, is ignored, and the sentence is then built from the
// speaker's name and the status.
TEST(Refusal, UsesTheErrorStringElseWhoSaidNo) {
    EXPECT_EQ(refusal({{"error", "your account has run out"}}, 500, "our server"),
              "your account has run out");
    EXPECT_EQ(refusal(json::object(), 500, "our server"), "our server said no (500)");
    EXPECT_EQ(refusal({{"error", 7}}, 503, "the tunnel's server"),
              "the tunnel's server said no (503)");
}

// A failed connection would come back as status 0, so the exception itself shows that the body is
// written out before the network is touched.
TEST(Request, BodyWithInvalidUtf8RaisesBeforeAnythingIsSent) {
    EXPECT_THROW(request("POST", "https://127.0.0.1:9/", {{"said", "\xff"}}, ""),
                 nlohmann::json::exception);
}

// The scheme is compared letter by letter, although URLs allow capitals. The capital forms point
// at the running service, so a looser comparison would leave a request in its log; the shorter
// strings lack a slash or a host.
TEST(HttpRequest, OnlyLowercaseHttpsIsEverTried) {
    test::ServiceFixture service;
    std::string capitals = service.url("/v1/vpn/check");
    capitals.replace(0, 5, "HTTPS");
    for (const std::string& url :
         {std::string(), std::string("https:/"), std::string("https://"),
          service.plainUrl("/v1/vpn/check"), capitals, "Https" + service.url("/").substr(5)}) {
        const HttpReply reply = httpRequest("GET", url, "", "");
        EXPECT_EQ(reply.status, 0) << url;
        EXPECT_TRUE(reply.body.empty()) << url;
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST(HttpRequest, SendsOnlyTheHeadersAndBodyItWasGiven) {
    test::ServiceFixture service;
    service.answer("/echo", 200, "fine");
    const std::string key(64, 'a');
    const struct {
        const char* method;
        std::string body;
        std::string bearer;
    } cases[] = {
        {"GET", "", ""},
        {"GET", "", key},
        {"POST", R"({"a":"\u00e9","b":1})", ""},
        {"POST", "", ""},
        {"DELETE", R"({"grant":"g"})", key},
        {"GET", "", ""},  // nothing of the request before carries over
    };
    for (const auto& sent : cases) {
        const HttpReply reply =
            httpRequest(sent.method, service.url("/echo"), sent.body, sent.bearer);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "fine");
    }
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    // The calls are made one after another, so the log's order is the table's order and one index
    // serves both. The size is asserted first to keep that index in range.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& sent = cases[i];
        const auto& got = requests[i];
        SCOPED_TRACE(std::string(sent.method) + " " + sent.body + " " + sent.bearer);
        EXPECT_EQ(got.method, sent.method);
        EXPECT_EQ(got.path, "/echo");
        EXPECT_EQ(got.body, sent.body);
        EXPECT_EQ(got.header("User-Agent"), "Quillmere-desktop/1");
        if (sent.body.empty()) {
            EXPECT_EQ(got.header("Content-Type"), std::nullopt);
        } else {
            EXPECT_EQ(got.header("Content-Type"), "application/json");
        }
        if (sent.bearer.empty()) {
            EXPECT_EQ(got.header("Authorization"), std::nullopt);
        } else {
            EXPECT_EQ(got.header("Authorization"), "Bearer " + sent.bearer);
        }
        EXPECT_EQ(got.header("Cookie"), std::nullopt);
    }
}

// A shared connection or a resumed TLS session would let a server tie separate requests together.
// Each request is compared with those before it, which covers the pairs 1-0, 2-0 and 2-1.
TEST(HttpRequest, EachRequestHasAConnectionAndATlsSessionOfItsOwn) {
    test::ServiceFixture service;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(httpRequest("GET", service.url("/v1/vpn/check"), "", "").status, 200);
    }
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3U);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_FALSE(requests[i].resumed) << i;
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(requests[i].connection, requests[j].connection);
    }
}

TEST(HttpRequest, HandsBackEveryStatusAndFollowsNoRedirect) {
    test::ServiceFixture service;
    // The redirect leads to a path the service does answer, so following it would give 200 and a
    // fourth log entry in place of 302 and three.
    service.answer("/moved", 302, "gone", {{"Location", service.url("/v1/vpn/check")}});
    service.answer("/empty", 204, "");
    service.answer("/broken", 500, "<html>oops</html>");
    EXPECT_EQ(httpRequest("GET", service.url("/moved"), "", "").status, 302);
    EXPECT_EQ(httpRequest("GET", service.url("/empty"), "", "").status, 204);
    const HttpReply broken = httpRequest("GET", service.url("/broken"), "", "");
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.body, "<html>oops</html>");
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0].path, "/moved");
    EXPECT_EQ(requests[1].path, "/empty");
}

// The cap is inclusive: exactly kMaxAnswerBytes arrives whole, and one byte more is dropped.
// Nothing partial is handed back, so a caller never parses the first half of an answer.
TEST(HttpRequest, AnAnswerAboveTheCapOrCutOffIsNoAnswer) {
    test::ServiceFixture service;
    service.answerBytes("/full", 200, kMaxAnswerBytes);
    service.answerBytes("/over", 200, kMaxAnswerBytes + 1);
    service.closeConnection("/closed");
    service.cutShort("/cut", 200, R"({"exits":[)");
    const HttpReply full = httpRequest("GET", service.url("/full"), "", "");
    EXPECT_EQ(full.status, 200);
    EXPECT_EQ(full.body, std::string(kMaxAnswerBytes, 'x'));
    for (const char* path : {"/over", "/closed", "/cut"}) {
        const HttpReply reply = httpRequest("GET", service.url(path), "", "");
        EXPECT_EQ(reply.status, 0) << path;
        EXPECT_TRUE(reply.body.empty()) << path;
    }
    // The service saw the four requests, so the three failures happened while the answer was being
    // read.
    EXPECT_EQ(service.requests().size(), 4U);
}

// Each kind is wrong in one way: its issuer, its name or its date. The request has a bearer and a
// body, and the empty log shows that the service received neither.
TEST(HttpRequest, RefusesServersWithoutATrustedCertificateForTheirName) {
    test::ServiceFixture service;
    for (const auto server :
         {test::Untrusted::SelfSigned, test::Untrusted::OtherHost, test::Untrusted::Expired}) {
        const HttpReply reply =
            httpRequest("POST", service.untrustedUrl(server, "/v1/vpn/grant"), "{}", "secret");
        EXPECT_EQ(reply.status, 0) << static_cast<int>(server);
        EXPECT_TRUE(reply.body.empty());
    }
    EXPECT_TRUE(service.requests().empty());
    // The same request to the trusted server goes through.
    EXPECT_EQ(httpRequest("GET", service.url("/v1/vpn/check"), "", "").status, 200);
}

TEST(HttpRequest, TheEnvironmentCannotAddTrust) {
    test::ServiceFixture service;
    // OpenSSL and curl tools read these names to find trusted certificates. Each is pointed at the
    // self-signed certificate, which would make the address below acceptable if one of them were
    // honoured.
    const char* names[] = {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        saved.push_back(test::environment(name));
        test::setEnvironment(name, service.file("self-signed.pem"));
    }
    const HttpReply reply =
        httpRequest("GET", service.untrustedUrl(test::Untrusted::SelfSigned, "/"), "", "");
    // Restored before the checks, because the environment is shared by the whole process. A name
    // that was unset before is saved as nullopt and becomes unset again.
    for (std::size_t i = 0; i < std::size(names); ++i) test::setEnvironment(names[i], saved[i]);
    EXPECT_EQ(reply.status, 0);
    EXPECT_TRUE(service.requests().empty());
}

// An answer that is not a single JSON object reads as an empty object while its status stays 200,
// so callers need not test the type before a lookup. Two objects in a row, a comment and a cut-off
// object count as unreadable too.
TEST(Request, WritesCompactSortedUtf8AndReadsOnlyObjects) {
    test::ServiceFixture service;
    const std::pair<const char*, nlohmann::json> answers[] = {
        {R"({"b":[1,2],"a":"x"})", {{"a", "x"}, {"b", {1, 2}}}},
        {"[]", json::object()},
        {"<html><body>Bad gateway</body></html>", json::object()},
        {R"("text")", json::object()},
        {"", json::object()},
        {R"({"a":1} {"b":2})", json::object()},
        {R"({"a":1 /* note */})", json::object()},
        {R"({"a":)", json::object()},
    };
    for (const auto& [body, expected] : answers) {
        service.answer("/json", 200, body);
        const Reply reply =
            request("POST", service.url("/json"), {{"z", 1}, {"a", "\xc3\xa9 \""}}, "");
        EXPECT_EQ(reply.status, 200) << body;
        EXPECT_EQ(reply.json, expected) << body;
    }
    const auto requests = service.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].body, "{\"a\":\"\xc3\xa9 \\\"\",\"z\":1}");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");

    // A null JSON value means no body at all, not the text "null", so Content-Type is left off
    // too.
    const Reply none = request("DELETE", service.url("/json"), nullptr, "");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(service.requests().back().body, "");
    EXPECT_EQ(service.requests().back().header("Content-Type"), std::nullopt);

    service.closeConnection("/json");
    const Reply lost = request("GET", service.url("/json"), nullptr, "");
    EXPECT_EQ(lost.status, 0);
    // Even a lost answer gives an object, not null, so lookups work the same on failure.
    EXPECT_EQ(lost.json, json::object());
}

}  // namespace
}  // namespace qm::servers
