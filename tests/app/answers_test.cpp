#include "app/answers.h"

#include <gtest/gtest.h>

#include "tests/support/stack_thread.h"

namespace qm {
namespace {

using nlohmann::json;

TEST(Answers, AreCompactSortedUtf8) {
    json answer;
    answer["say"] = "caf\xc3\xa9 \"quoted\" back\\slash\nline\x01";
    answer["ask"] = "";
    answer["reminders"] = 2;
    answer["ok"] = true;
    EXPECT_EQ(writeAnswer(answer),
              "{\"ask\":\"\",\"ok\":true,\"reminders\":2,"
              "\"say\":\"caf\xc3\xa9 \\\"quoted\\\" back\\\\slash\\nline\\u0001\"}");
    EXPECT_EQ(writeAnswer(nullptr), "null");
    EXPECT_EQ(writeAnswer(false), "false");
}

TEST(Answers, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const std::string fffd = "\xef\xbf\xbd";
    const struct {
        std::string in, out;
    } cases[] = {
        {"a\xff"
         "b",
         "a" + fffd + "b"},  // a byte that never starts a character
        {"\xc3", fffd},      // a character cut short at the end
        {"\xe2\x82"
         "x",
         fffd + "x"},                                    // cut short in the middle
        {"\xc0\xaf", fffd + fffd},                       // an overlong form
        {"\xed\xa0\x80", fffd + fffd + fffd},            // a surrogate
        {"\xf0\x9f\x90\x88 ok", "\xf0\x9f\x90\x88 ok"},  // four bytes that are fine
    };
    for (const auto& c : cases) {
        const std::string written = writeAnswer(json{{"say", c.in}});
        EXPECT_EQ(written, "{\"say\":\"" + c.out + "\"}") << c.in;
        EXPECT_EQ(json::parse(written)["say"], c.out);  // strict JSON: it reads back
    }
}

TEST(Answers, ArgumentsFallBackWhenTheyAreNotWhatIsExpected) {
    const std::string longText(1 << 20, 'k');
    const struct {
        std::string request;
        std::string text;
        bool flag;
    } cases[] = {
        {R"(["abc", true])", "abc", false},
        {R"([true, "abc"])", "", true},
        {"[]", "", false},
        {R"({"0": "abc"})", "", false},  // not an array
        {R"("abc")", "", false},
        {"[42]", "", false},  // a number where text is expected
        {"[null]", "", false},
        {R"([["abc"]])", "", false},
        {R"(["caf\u00e9 \ud83d\udc08"])", "caf\xc3\xa9 \xf0\x9f\x90\x88", false},
        {"[\"" + longText + "\"]", longText, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(firstString(c.request), c.text) << c.request.substr(0, 40);
        EXPECT_EQ(firstBool(c.request), c.flag) << c.request.substr(0, 40);
    }
}

TEST(Answers, AnUnreadableRequestThrowsTheJsonError) {
    for (const char* request : {"", "[", "[\"abc]", "[tru]", "[1,]"}) {
        EXPECT_THROW(firstString(request), json::parse_error) << request;
        EXPECT_THROW(firstBool(request), json::parse_error) << request;
    }
}

TEST(Answers, ADeeplyNestedArgumentIsReadOnAPageCallsStack) {
    // Half a million levels of nesting fit in a few megabytes of request text.
    const std::size_t depth = 500000;
    const std::string request = "[" + std::string(depth, '[') + std::string(depth, ']') + "]";
    std::string text = "unset";
    bool flag = true;
    test::runOnStack(256 * 1024, [&] {
        text = firstString(request);
        flag = firstBool(request);
    });
    EXPECT_EQ(text, "");
    EXPECT_FALSE(flag);
}

TEST(Answers, TheDueScriptCarriesTheLinesAsAnArray) {
    EXPECT_EQ(dueScript({"Reminder: call Sam", "Reminder: caf\xc3\xa9 \xff"}),
              "window.qmDue([\"Reminder: call Sam\",\"Reminder: caf\xc3\xa9 \xef\xbf\xbd\"])");
    EXPECT_EQ(dueScript({}), "window.qmDue([])");
    // Text cannot break out of the call: quotes and script ends stay inside the string.
    EXPECT_EQ(dueScript({"\");alert(1);(\""}), "window.qmDue([\"\\\");alert(1);(\\\"\"])");
}

}  // namespace
}  // namespace qm
