/*
 * Exercises the chat helpers, which turn a question into JSON and an answer back into text, and
 * the calls that list exits, ask for a grant and check the tunnel. The service tests build their
 * own fixture, set an answer for a path before the call, then read the recorded requests to see
 * what was sent. Failures arrive as exceptions, which outcome() turns into text that a table row
 * can state. Badly typed fields in a 200 answer mostly become empty or false values instead; a
 * grant without a usable endpoint or peers address throws.
 */
#include "servers/api.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/errors.h"
#include "servers/http.h"
#include "tests/support/service_fixture.h"
#include "tests/support/stack_thread.h"

namespace qm::servers {
namespace {

// The whole body is compared as text, so key order and the absence of spaces count too. Runs of
// spaces, tabs and newlines shrink to one space and the ends are trimmed; an empty question still
// yields a complete body.
TEST(ChatBody, SendsTheTidiedQuestionWithEmptyHistory) {
    EXPECT_EQ(chatBody("  what\t is\n\nthis?  "), R"({"history":[],"said":"what is this?"})");
    EXPECT_EQ(chatBody(""), R"({"history":[],"said":""})");
    EXPECT_EQ(chatBody("say \"hi\" \xc3\xa9"),
              "{\"history\":[],\"said\":\"say \\\"hi\\\" \xc3\xa9\"}");
}

TEST(ChatBody, InvalidUtf8BecomesReplacementCharacters) {
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the b
    // would become part of \xff.
    EXPECT_EQ(chatBody("a\xff"
                       "b"),
              "{\"history\":[],\"said\":\"a\xef\xbf\xbd"
              "b\"}");
}

TEST(ChatBody, CutsLongQuestionsOnACharacterBoundary) {
    // 599 two-byte characters and one more would cross 1200 bytes in its middle byte.
    std::string question = "a";
    // The leading one-byte "a" puts the limit inside a character: 1 + 600 * 2 = 1201 bytes, and 1
    // + 599 * 2 = 1199 is the longest whole prefix within 1200. Without it, 600 characters would
    // fit exactly and nothing would be cut.
    for (int i = 0; i < 600; ++i) question += "\xc3\xa9";
    const std::string body = chatBody(question);
    const std::string expected = "{\"history\":[],\"said\":\"" + question.substr(0, 1199) + "\"}";
    EXPECT_EQ(body, expected);
}

TEST(ChatReply, ReadsOnlyAStringReplyAndTidiesIt) {
    // Anything but an object with a string reply gives an empty string and no exception, so a
    // caller cannot tell a blank reply from an unreadable body. Text after the closing brace
    // spoils the whole answer.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"reply":"  Hello,\n there. "})", "Hello, there."},
        {R"({"reply":"   "})", ""},
        {R"({"reply":5})", ""},
        {R"({"reply":null})", ""},
        {R"({"said":"x"})", ""},
        {R"(["reply"])", ""},
        {R"("reply")", ""},
        {R"({"reply":"x"} trailing)", ""},
        {"<html>reply</html>", ""},
        {"", ""},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(chatReply(body), expected) << body;
}

// Answers are capped at 1 MiB by the network layer; within that, nesting as deep as the bytes
// allow must not be followed by recursion: the JSON reader parses and frees without it, and the
// readers never copy or write out what they were given. Checked on a small stack.
TEST(Answers, NestedAsDeepAsTheCapAllowsAreReadWithoutRecursion) {
    // The two runs of brackets take the cap less 32 bytes. The wrappers below add 10 bytes for the
    // chat answer and 24 for the exits, so both stay within the cap.
    const std::size_t depth = kMaxAnswerBytes / 2 - 16;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    const std::string chat = R"({"reply":)" + deep + "}";
    const std::string exits = R"({"exits":[)" + deep + R"(,{"id":"de"}]})";
    // Starts as something other than the expected empty string, so the check below also proves
    // that the assignment on the small stack took place.
    std::string reply = "unread";
    std::size_t listed = 0;
    test::runOnStack(std::size_t{256} << 10, [&] {
        reply = chatReply(chat);
        // The last two arguments turn exceptions and comment skipping off. The value is local to
        // the lambda, so it is also freed on the small stack. The nested array is no exit and is
        // skipped, leaving "de" as the one listed.
        const auto parsed = nlohmann::json::parse(exits, nullptr, false, false);
        listed = exitsFrom(parsed).size();
    });
    EXPECT_EQ(reply, "");
    EXPECT_EQ(listed, 1u);
}

using nlohmann::json;

const std::string kPublicKey = "kT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UA=";
// 64 lowercase characters, a form that grant() sends on; the Grant test below shows near misses
// being left out.
const std::string kAccountKey(64, 'c');

// What a call to one endpoint ended in: its sentence, "not yet", or "ok".
template <class Call>
std::string outcome(Call call) {
    // Only these two exception types become text; any other escapes and fails the test that
    // called.
    try {
        call();
        return "ok";
    } catch (const NotYet& error) {
        return std::string("NotYet ") + error.what();
    } catch (const Refused& error) {
        return std::string("Refused ") + error.what();
    }
}

TEST(ServiceCalls, MapEachStatusToItsSentence) {
    test::ServiceFixture service;
    const std::string base = service.baseUrl();
    const struct {
        const char* path;
        std::function<void()> call;
    } endpoints[] = {
        {"/v1/vpn/exits", [&] { exits(base); }},
        {"/v1/vpn/grant", [&] { grant(base, kPublicKey, kAccountKey, "de"); }},
        {"/v1/vpn/check", [&] { check(base); }},
    };
    // A string under "error" becomes the sentence; with an empty body, HTML or a non-string error,
    // the status number is quoted instead. The exits column also serves for check. Grant differs
    // twice: a 404 means "not yet" whatever its error says, and a 200 without the needed fields
    // does too.
    const struct {
        int status;  // 0: the connection is closed without an answer
        const char* body;
        const char* exits;
        const char* grant;  // where it differs from the others
    } cases[] = {
        {0, "", "Refused our server could not be reached", nullptr},
        {500, R"({"error":"your account has run out"})", "Refused your account has run out",
         nullptr},
        {503, "", "Refused our server said no (503)", nullptr},
        {503, R"({"error":5})", "Refused our server said no (503)", nullptr},
        {401, "<html>no</html>", "Refused our server said no (401)", nullptr},
        {302, R"({"error":"moved"})", "Refused moved", nullptr},
        {404, R"({"error":"nothing here"})", "Refused nothing here", "NotYet not yet"},
        {200, "[]", "ok", "NotYet not yet"},
    };
    for (const auto& endpoint : endpoints) {
        for (const auto& row : cases) {
            if (row.status == 0) {
                // The closed connection still counts as one request in the total below, 3
                // endpoints * 8 rows = 24, so a silent retry would show up there.
                service.closeConnection(endpoint.path);
            } else {
                // Location goes out with every status, though it matters only for the 302. It
                // names a path that answers, so following it would change both the outcome and the
                // request count.
                service.answer(endpoint.path, row.status, row.body,
                               {{"Location", service.url("/v1/vpn/exits")}});
            }
            // Made a std::string because == on two char pointers would compare addresses, not
            // text.
            const bool isGrant = std::string(endpoint.path) == "/v1/vpn/grant";
            const std::string expected = isGrant && row.grant ? row.grant : row.exits;
            EXPECT_EQ(outcome(endpoint.call), expected) << endpoint.path << " " << row.status;
        }
    }
    // One request per call: the 302's Location was not followed.
    EXPECT_EQ(service.requests().size(), std::size(endpoints) * std::size(cases));
}

// A rejected certificate and a refused connection end in the same sentence as a connection closed
// without an answer. The second call relies on nothing listening on port 1.
TEST(ServiceCalls, AnUnreachableServiceIsNotReached) {
    test::ServiceFixture service;
    const std::string untrusted = service.untrustedUrl(test::Untrusted::SelfSigned, "");
    EXPECT_EQ(outcome([&] { exits(untrusted); }), "Refused our server could not be reached");
    EXPECT_EQ(outcome([&] { check("http://localhost:1"); }),
              "Refused our server could not be reached");
}

TEST(Exits, ReadsTheDefaultList) {
    test::ServiceFixture service;
    const std::vector<Exit> expected = {{"de", "Germany", "DE", true},
                                        {"nl", "Netherlands", "NL", false}};
    EXPECT_EQ(exits(service.baseUrl()), expected);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/v1/vpn/exits");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

TEST(Exits, ReadsLenientlyAndKeepsOrderAndDuplicates) {
    test::ServiceFixture service;
    // A missing list, or one that is no array, reads as no exits rather than as a failure.
    for (const char* body :
         {R"({"exits":{"id":"de"}})", R"({"exits":"de"})", R"({})", R"({"exits":null})"}) {
        service.answer("/v1/vpn/exits", 200, body);
        EXPECT_TRUE(exits(service.baseUrl()).empty()) << body;
    }
    // Of eleven entries five survive. Dropped are non-objects and ids that are missing, not
    // strings, in capitals or 17 letters long. A missing, empty or non-string name falls back to
    // the id, a non-string country to empty, and only the exact string "up" counts as up: "UP" and
    // true do not.
    service.answerJson("/v1/vpn/exits", 200,
                       {{"exits", json::array({
                                      5,
                                      {{"name", "No id"}},
                                      {{"id", "DE"}, {"name", "Capitals"}},
                                      {{"id", 7}},
                                      {{"id", "se"}, {"blocklist", true}},
                                      {{"id", "de"}, {"name", "Germany"}, {"state", "UP"}, {"blocklist", "true"}},
                                      {{"id", "de"}, {"name", 3}, {"state", true}, {"country", 1}},
                                      {{"id", "a-1"}, {"country", "X"}, {"state", "up"}, {"blocklist", 1}},
                                      {{"id", "nl"}, {"name", ""}},
                                      "fr",
                                      {{"id", "abcdefghijklmnopq"}},
                                  })}});
    // Only a JSON true says that an exit's strict resolver refuses a blocklist's names.
    const std::vector<Exit> expected = {{"se", "se", "", false, true},
                                        {"de", "Germany", "", false},
                                        {"de", "de", "", false},
                                        {"a-1", "a-1", "X", true},
                                        {"nl", "nl", "", false}};
    EXPECT_EQ(exits(service.baseUrl()), expected);
}

TEST(Grant, SendsTheKeyTheValidExitAndAValidAccountKeyOnly) {
    test::ServiceFixture service;
    // An unusable account key or exit is left out and the request still goes ahead. The last row
    // shows that a trailing newline is not trimmed off: it makes both values invalid.
    const struct {
        std::string accountKey;
        std::string exit;
        std::string body;
        bool bearer;
    } cases[] = {
        {kAccountKey, "de", R"({"exit":"de","key":")" + kPublicKey + "\"}", true},
        {"", "", R"({"key":")" + kPublicKey + "\"}", false},
        {std::string(64, 'C'), "DE", R"({"key":")" + kPublicKey + "\"}", false},
        {std::string(63, 'c'), "abcdefghijklmnopq", R"({"key":")" + kPublicKey + "\"}", false},
        {kAccountKey + "\n", "de\n", R"({"key":")" + kPublicKey + "\"}", false},
    };
    for (const auto& row : cases) {
        const Grant granted = grant(service.baseUrl(), kPublicKey, row.accountKey, row.exit);
        EXPECT_EQ(granted,
                  (Grant{"grant-1", "2099-12-31", "127.0.0.1:51820", service.url("/peers")}));
    }
    const auto requests = service.requests();
    // Must hold before the loop, which pairs request i with row i by call order and would
    // otherwise index past the end.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].path, "/v1/vpn/grant");
        EXPECT_EQ(requests[i].body, cases[i].body);
        if (cases[i].bearer) {
            EXPECT_EQ(requests[i].header("Authorization"), "Bearer " + kAccountKey);
        } else {
            EXPECT_EQ(requests[i].header("Authorization"), std::nullopt) << i;
        }
    }
}

TEST(Grant, AnIncompleteGrantIsNotYetButAMissingUntilIsAccepted) {
    test::ServiceFixture service;
    const json complete = {{"grant", "g"},
                           {"until", "2026-12-31"},
                           {"endpoint", "h:1"},
                           {"peers", "https://p.example/peers"}};
    const struct {
        const char* key;
        json value;
    } broken[] = {
        {"peers", "http://p.example/peers"},
        {"peers", "HTTPS://p.example/peers"},
        {"peers", "https:/"},
        {"peers", nullptr},
        {"endpoint", ""},
        {"endpoint", 51820},
    };
    for (const auto& [key, value] : broken) {
        json answer = complete;
        // Null in the table means the key is taken out, not that a JSON null is sent.
        if (value.is_null()) {
            answer.erase(key);
        } else {
            answer[key] = value;
        }
        service.answerJson("/v1/vpn/grant", 200, answer);
        EXPECT_EQ(outcome([&] { grant(service.baseUrl(), kPublicKey, "", ""); }), "NotYet not yet")
            << answer.dump();
    }
    json noUntil = complete;
    noUntil.erase("until");
    // A grant id of the wrong type is tolerated as well and reads as empty.
    noUntil["grant"] = 12;
    service.answerJson("/v1/vpn/grant", 200, noUntil);
    EXPECT_EQ(grant(service.baseUrl(), kPublicKey, "", ""),
              (Grant{"", "", "h:1", "https://p.example/peers"}));
}

TEST(Check, ReadsTheAddressAndOnlyABooleanTunnel) {
    test::ServiceFixture service;
    // No answer was set yet, so this reads the fixture's default one.
    EXPECT_EQ(check(service.baseUrl()), (Check{"127.0.0.1", false}));
    // A string "true" or the number 1 does not count as being in the tunnel. A missing or
    // non-string address reads as empty and leaves the tunnel value as it was read.
    const std::pair<const char*, Check> cases[] = {
        {R"({"address":"203.0.113.9","tunnel":true})", {"203.0.113.9", true}},
        {R"({"address":"203.0.113.9","tunnel":"true"})", {"203.0.113.9", false}},
        {R"({"address":5,"tunnel":1})", {"", false}},
        {R"({"tunnel":true})", {"", true}},
        {"[true]", {"", false}},
    };
    for (const auto& [body, expected] : cases) {
        service.answer("/v1/vpn/check", 200, body);
        EXPECT_EQ(check(service.baseUrl()), expected) << body;
    }
    EXPECT_EQ(service.requests().front().path, "/v1/vpn/check");
    EXPECT_EQ(service.requests().front().body, "");
}

TEST(Chat, PostsTheBodyAndReadsTheReply) {
    test::ServiceFixture service;
    // The chat has no call of its own here: the helpers only build and read the text, and
    // httpRequest carries it. With the empty last argument no Authorization header is sent.
    const HttpReply reply =
        httpRequest("POST", service.url("/v1/chat"), chatBody("  hello\tthere "), "");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(chatReply(reply.body), "Hello from Brisane.");
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].body, R"({"history":[],"said":"hello there"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

}  // namespace
}  // namespace qm::servers
