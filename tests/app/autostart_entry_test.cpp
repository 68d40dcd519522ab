/*
 * Checks both ends of starting at login: the desktop entry that is written, and the reading of the
 * arguments such a start brings back. The first tests take one Exec argument alone, quoted or
 * refused, and the next takes the whole entry. The last feeds argument lists to startKindOf, where
 * the marker has to be recognised.
 */
#include "app/autostart_entry.h"

#include <gtest/gtest.h>

#include "app/start_kind.h"

namespace qm {
namespace {

// Two layers add up: the backslash in /opt/back\slash is doubled by the quoting and again by the
// string value, giving four, while $ gains one that becomes two. Spaces and semicolons need only
// the surrounding quotes.
TEST(AutostartEntry, ExecArgumentsAreQuotedThenEscapedAsAStringValue) {
    const struct {
        const char* argument;
        const char* written;
    } cases[] = {
        {"/usr/lib/quillmere/quillmere", R"("/usr/lib/quillmere/quillmere")"},
        {"/opt/My Apps/quillmere", R"("/opt/My Apps/quillmere")"},
        {"/opt/it's;(here)&#~|<>*?", R"("/opt/it's;(here)&#~|<>*?")"},
        // One backslash for the quoting, each then doubled for the string value.
        {R"(/opt/say "hi")", R"("/opt/say \\"hi\\"")"},
        {"/opt/$HOME", R"("/opt/\\$HOME")"},
        {"/opt/`id`", R"("/opt/\\`id\\`")"},
        {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
        // A field code would be replaced by the desktop.
        {"/opt/100%u", R"("/opt/100%%u")"},
        {"/opt/caf\xC3\xA9", "\"/opt/caf\xC3\xA9\""},
    };
    for (const auto& c : cases) {
        // Comparing optionals makes a refusal a plain failure instead of a dereference of nothing.
        EXPECT_EQ(execArgument(c.argument), std::optional<std::string>(c.written)) << c.argument;
    }
}

TEST(AutostartEntry, WhatCannotStandOnOneLineOfUtf8IsRefused) {
    // The last two are broken UTF-8: E9 and C3 each announce further bytes that never come.
    for (const char* argument : {"/opt/two\nlines", "/opt/tab\there", "/opt/cr\r", "/opt/del\x7f",
                                 "/opt/latin1-\xE9", "/opt/cut-\xC3"}) {
        EXPECT_EQ(execArgument(argument), std::nullopt) << argument;
    }
}

TEST(AutostartEntry, NamesTheProgramByItsAbsolutePathWithTheMarker) {
    const auto text = autostartEntryText("/opt/My Apps/quillmere");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("[Desktop Entry]\n")) << *text;
    // The newlines on both sides make the match cover a whole line, not part of one.
    EXPECT_NE(text->find("\nType=Application\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("\nExec=\"/opt/My Apps/quillmere\" " + std::string(kAtLoginMarker) + "\n"),
              std::string::npos)
        << *text;
    // Unlike Exec, TryExec carries the bare path, without quotes even around a space.
    EXPECT_NE(text->find("\nTryExec=/opt/My Apps/quillmere\n"), std::string::npos) << *text;

    // Found through PATH, it could be any program of that name; "=" may not be in the path, and
    // GIO would not find one whose "%" it reads as "%%".
    for (const char* program : {"quillmere", "./quillmere", "", "/opt/a=b/quillmere",
                                "/opt/100%/quillmere", "/opt/two\nlines"}) {
        EXPECT_EQ(autostartEntryText(program), std::nullopt) << program;
    }
}

TEST(StartKind, OnlyTheMarkerAloneIsAStartAtLogin) {
    const struct {
        std::vector<const char*> arguments;
        StartKind kind;
    } cases[] = {
        {{"quillmere"}, StartKind::byHand},
        {{"quillmere", "--at-login"}, StartKind::atLogin},
        {{"quillmere", "--at-login", "--at-login"}, StartKind::byHand},
        {{"quillmere", "--at-login", "https://evil.example/"}, StartKind::byHand},
        {{"quillmere", "--AT-LOGIN"}, StartKind::byHand},
        {{"quillmere", "--at-login="}, StartKind::byHand},
        {{"quillmere", "--service=evil.example"}, StartKind::byHand},
        {{}, StartKind::byHand},
    };
    // The empty list passes a count of zero, so not even a program name is there to read.
    for (const auto& c : cases) {
        EXPECT_EQ(startKindOf(static_cast<int>(c.arguments.size()), c.arguments.data()), c.kind)
            << c.arguments.size();
    }
}

}  // namespace
}  // namespace qm
