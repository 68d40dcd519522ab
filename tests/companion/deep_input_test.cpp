// The longest and strangest sentences, on a thread sized the way the program sizes the threads
// that call the companion. Matching recurses about once per byte, so the cut to 1200 bytes and
// the thread's stack are what keep these from overflowing it.
#include <gtest/gtest.h>

#include <iostream>

#include "companion/companion.h"
#include "base/tidy_text.h"
#include "state/app_folder.h"
#include "tests/companion/local_zone.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/stack_thread.h"

namespace qm {
namespace {

using test::kEastern;
using test::kEdt;
using test::localMs;

// Appends whole pieces until the text holds at least the asked bytes, so it can overshoot by less
// than one piece: 2000 bytes of the 13-byte "in 2.5 hours " come out as 154 pieces, 2002 bytes.
// Zero bytes give an empty string; an empty piece with bytes above zero would loop forever.
std::string repeat(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
}

struct DeepCase {
    std::string name;
    std::string typed;
    std::string say;  // the reply's say, or its ask when say is empty
};

std::vector<DeepCase> deepCases() {
    std::string highBytes;
    // Every byte lands between 0x80 and 0xFF, beginning 0x80, 0xA5, 0xCA. Since 37 and 128 share
    // no factor, each run of 128 bytes holds every one of these values once.
    for (int i = 0; i < 5000; ++i) highBytes += static_cast<char>(0x80 + (i * 37) % 128);
    // The length 9 keeps both NUL bytes in the piece; built from the bare literal, the string
    // would end after "where".
    const std::string nulMixed = repeat(std::string("where\0is\0", 9), 4000);
    const std::string reminderSet =
        "I'll remind you at 17:00. Keep this open, or I cannot speak up.";
    return {
        {"100 KB of one letter", std::string(100'000, 'a'), std::string(1200, 'a')},
        {"remind me, repeated", repeat("remind me ", 1200),
         "When? Say it again with a time, like in twenty minutes, or at five."},
        {"a note of 100 KB", "remember " + std::string(100'000, 'b'), "I'll remember that."},
        {"a reminder of 1200 bytes", "remind me in 5 minutes to " + std::string(2000, 'c'),
         "I'll remind you at 14:35. Keep this open, or I cannot speak up."},
        {"clock words, repeated", "remind me " + repeat("at 5 ", 2000), reminderSet},
        {"spans, repeated", "remind me " + repeat("in 2.5 hours ", 2000),
         "When? Say it again with a time, like in twenty minutes, or at five."},
        {"a long topic", "what do you know about " + repeat("keys ", 2000),
         "You haven't told me anything about that."},
        {"a long question", "where is " + repeat("my ", 2000), "where is " + repeat("my ", 1191)},
        {"invalid UTF-8", highBytes, tidyText(highBytes)},
        {"NUL bytes", nulMixed, repeat("where is ", 1200).substr(0, 1200)},
        {"curly apostrophes", repeat("\xE2\x80\x99", 3000), repeat("\xE2\x80\x99", 1200)},
        {"white space only", std::string(100'000, ' '), ""},
    };
}

TEST(DeepInput, LongestSentencesFitTheCompanionThreadWithRoomToSpare) {
    test::ScratchFolder scratch;
    test::LocalZone zone(kEastern);
    Bead bead(appFolder() / "companion");
    Companion companion(bead);
    const std::int64_t now = localMs(2026, 6, 10, 14, 30, kEdt);

    std::size_t deepest = 0;
    // All sentences go to one companion, so what the earlier ones stored is still there when the
    // book is checked after the loop.
    for (const auto& c : deepCases()) {
        CompanionReply reply;
        const std::size_t used = test::runOnStack(
            kCompanionStackBytes, [&] { reply = companion.handle(c.typed, now, false); });
        EXPECT_EQ(reply.say.empty() ? reply.ask : reply.say, c.say) << c.name;
        std::cout << "stack used by " << c.name << ": " << used / 1024 << " KiB\n";
        deepest = std::max(deepest, used);
    }
    std::cout << "deepest: " << deepest / 1024 << " KiB of " << kCompanionStackBytes / 1024
              << " KiB\n";
    ::testing::Test::RecordProperty("deepestStackKiB", static_cast<int>(deepest / 1024));
    // Half the stack is the limit, so reaching exactly half already fails.
    EXPECT_LT(deepest, kCompanionStackBytes / 2);
    const Book book = companion.load();
    ASSERT_EQ(book.notes.size(), 1u);
    EXPECT_EQ(book.notes[0].text, std::string(600, 'b'));
    ASSERT_EQ(book.reminders.size(), 2u);
    // 2000 letters were typed after an opening of 26 bytes, so 1174 survive the cut to 1200, and
    // 600 of them are stored. The other reminder comes from the repeated clock words.
    EXPECT_EQ(book.reminders[0].text, std::string(600, 'c'));
}

}  // namespace
}  // namespace qm
