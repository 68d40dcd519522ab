#include <gtest/gtest.h>

#include "tunnel/system_programs.h"

namespace qm {
namespace {

TEST(QuoteArgument, FollowsTheRulesWindowsProgramsSplitBy) {
    const struct {
        std::wstring argument;
        std::wstring quoted;
    } cases[] = {
        {L"/installtunnelservice", L"/installtunnelservice"},
        {L"C:\\no\\spaces\\", L"C:\\no\\spaces\\"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"tab\there", L"\"tab\there\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\Users\\Ann Lee\\", L"\"C:\\Users\\Ann Lee\\\\\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"a\\\\b c", L"\"a\\\\b c\""},
        {L"\\\\", L"\\\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(quoteArgument(c.argument), c.quoted);
}

TEST(QuoteArgument, CommandLineJoinsBySingleSpaces) {
    EXPECT_EQ(commandLine({L"C:\\Program Files\\WireGuard\\wireguard.exe",
                           L"/uninstalltunnelservice", L"Quillmere"}),
              L"\"C:\\Program Files\\WireGuard\\wireguard.exe\" /uninstalltunnelservice Quillmere");
    EXPECT_EQ(commandLine({}), L"");
    EXPECT_EQ(commandLine({L"", L"x"}), L"\"\" x");
}

}  // namespace
}  // namespace qm
