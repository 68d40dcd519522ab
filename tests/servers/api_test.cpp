#include "servers/api.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::servers {
namespace {

TEST(ChatBody, SendsTheTidiedQuestionWithEmptyHistory) {
    EXPECT_EQ(chatBody("  what\t is\n\nthis?  "), R"({"history":[],"said":"what is this?"})");
    EXPECT_EQ(chatBody(""), R"({"history":[],"said":""})");
    EXPECT_EQ(chatBody("say \"hi\" \xc3\xa9"), "{\"history\":[],\"said\":\"say \\\"hi\\\" \xc3\xa9\"}");
}

TEST(ChatBody, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(chatBody("a\xff" "b"), "{\"history\":[],\"said\":\"a\xef\xbf\xbd" "b\"}");
}

TEST(ChatBody, CutsLongQuestionsOnACharacterBoundary) {
    // 599 two-byte characters and one more would cross 1200 bytes in its middle byte.
    std::string question = "a";
    for (int i = 0; i < 600; ++i) question += "\xc3\xa9";
    const std::string body = chatBody(question);
    const std::string expected = "{\"history\":[],\"said\":\"" + question.substr(0, 1199) + "\"}";
    EXPECT_EQ(body, expected);
}

TEST(ChatReply, ReadsOnlyAStringReplyAndTidiesIt) {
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

}  // namespace
}  // namespace qm::servers
