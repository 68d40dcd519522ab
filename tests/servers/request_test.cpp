#include "servers/request.h"

#include <gtest/gtest.h>

#include "servers/http.h"

namespace qm::servers {
namespace {

using nlohmann::json;

TEST(Text, GivesStringMembersAndTheFallbackForAnythingElse) {
    const json object = {{"s", "yes"}, {"n", 5}, {"z", nullptr}, {"o", {{"s", "deep"}}}};
    EXPECT_EQ(text(object, "s", "fb"), "yes");
    for (const char* key : {"n", "z", "o", "missing"}) EXPECT_EQ(text(object, key, "fb"), "fb");
    EXPECT_EQ(text(json::array({"s"}), "s", "fb"), "fb");
    EXPECT_EQ(text(json("s"), "s", "fb"), "fb");
    EXPECT_EQ(text(json(), "s", "fb"), "fb");
}

TEST(Refusal, UsesTheErrorStringElseWhoSaidNo) {
    EXPECT_EQ(refusal({{"error", "your account has run out"}}, 500, "our server"),
              "your account has run out");
    EXPECT_EQ(refusal(json::object(), 500, "our server"), "our server said no (500)");
    EXPECT_EQ(refusal({{"error", 7}}, 503, "the tunnel's server"),
              "the tunnel's server said no (503)");
}

TEST(Request, BodyWithInvalidUtf8RaisesBeforeAnythingIsSent) {
    EXPECT_THROW(request("POST", "https://127.0.0.1:9/", {{"said", "\xff"}}, ""),
                 nlohmann::json::exception);
}

TEST(HttpRequest, OnlyLowercaseHttpsIsEverTried) {
    for (const char* url : {"", "https:/", "https://", "http://127.0.0.1/", "HTTPS://127.0.0.1/",
                            "Https://127.0.0.1/", "ftp://127.0.0.1/"}) {
        const HttpReply reply = httpRequest("GET", url, "", "");
        EXPECT_EQ(reply.status, 0) << url;
        EXPECT_TRUE(reply.body.empty()) << url;
    }
}

}  // namespace
}  // namespace qm::servers
