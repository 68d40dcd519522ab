/*
 * Pins how understand turns one typed sentence and the current instant into an intent: its kind,
 * its text, whether it is the topic form, and when it is due. The table rows are read against the
 * same Wednesday afternoon and compared field by field. Clock times pass through the process's
 * local zone, so the tests that compare due times with clock readings set LocalZone before the
 * first call. The last tests cover the byte limit and the apostrophe helper.
 */
#include "companion/understand.h"

#include <gtest/gtest.h>

#include "base/tidy_text.h"
#include "tests/companion/local_zone.h"

namespace qm {
namespace {

using test::kEastern;
using test::kEdt;
using test::kMinuteMs;
using test::localMs;
using test::LocalZone;
using K = IntentKind;

const std::int64_t kNow = localMs(2026, 6, 10, 14, 30, kEdt);

// One sentence and the intent expected for it. Remembered and unmatched text keeps the typed
// capitals, while Recall and NotesQuestion text comes back in lower case.
struct Case {
    std::string typed;
    IntentKind kind;
    std::string text;
    // True when the text is just the topic taken out of the question, as "keys" is from "What do
    // you know about Keys?"; it may then be empty. A Recall without it carries the whole question.
    bool topicForm = false;
};

TEST(Understand, SentencesAndTheirIntents) {
    LocalZone zone(kEastern);
    // Near misses sit beside the matches: "stop" is Quiet only as the whole sentence, and "note -
    // buy milk" is a note while "note-taking is fun" is not. Matched text loses its closing
    // punctuation, but an Ask keeps it, and its curly apostrophes too.
    const Case cases[] = {
        {"Please forget everything you know about me!", K::ForgetAll, ""},
        {"wipe it all", K::ForgetAll, ""},
        {"forget it", K::Ask, "forget it"},
        {"Never mind.", K::Quiet, ""},
        {"nevermind", K::Quiet, ""},
        {"Stop.", K::Quiet, ""},
        {"stop!?!", K::Quiet, ""},
        {"cancel", K::Quiet, ""},
        {"that\xE2\x80\x99s all", K::Quiet, ""},
        {"stop the tunnel", K::Ask, "stop the tunnel"},
        {"!stop", K::Ask, "!stop"},  // only the end is stripped
        {"Is the VPN on?", K::AskProtected, ""},
        {"am I safe", K::AskProtected, ""},
        {"turn the tunnel on", K::Protect, ""},
        {"Protect my laptop", K::Protect, ""},
        {"please turn on vpn", K::Protect, ""},
        {"What are my reminders?", K::ListReminders, ""},
        {"my reminders", K::ListReminders, ""},
        {"forget my reminders", K::CancelReminders, ""},
        {"Clear all the reminders", K::CancelReminders, ""},
        {"Remember that my locker code is in the Blue Book.", K::Remember,
         "my locker code is in the Blue Book"},
        {"  remember\tmy  PIN   is 1234?! ", K::Remember, "my PIN is 1234"},
        {"don\xE2\x80\x99t forget to call Anna", K::Remember, "to call Anna"},
        {"Make a note that Caf\xC3\xA9 opens at 8", K::Remember, "Caf\xC3\xA9 opens at 8"},
        {"Remember, my bank PIN is 4321", K::Remember, "my bank PIN is 4321"},
        {"Remember: the safe code is 0815", K::Remember, "the safe code is 0815"},
        {"Note:buy Milk", K::Remember, "buy Milk"},
        {"note - buy milk", K::Remember, "buy milk"},
        {"Note\xE2\x80\x93 buy milk", K::Remember, "buy milk"},
        {"Remember that, in case: the code is 1", K::Remember, "in case: the code is 1"},
        {"note-taking is fun", K::Ask, "note-taking is fun"},
        {"Remember:", K::Ask, "Remember:"},
        {"What do you know about Keys?", K::Recall, "keys", true},
        {"what do you know", K::Recall, "", true},
        {"What did I tell you about   my passport", K::Recall, "my passport", true},
        {"Where did I put my passport", K::Recall, "where did i put my passport"},
        {"When's the DENTIST?", K::Recall, "when's the dentist"},
        {"Where's my Passport?", K::Recall, "where's my passport"},
        {"Where is it?", K::Recall, "where is it"},
        {"What is my note?", K::NotesQuestion, ""},
        {"what are my notes about  Sam's Bike", K::NotesQuestion, "sam's bike"},
        {"what is my notebook", K::Recall, "what is my notebook"},
        {"remind me in ten minutes", K::NeedTime, ""},
        {"remind me to call Sam", K::NeedTime, ""},
        {"remind me at 25 to call Sam", K::NeedTime, ""},
        {"What\xE2\x80\x99s the weather?", K::Ask, "What\xE2\x80\x99s the weather?"},
        {"  hello \t there  ", K::Ask, "hello there"},
        {"", K::Ask, ""},
        {" \n ", K::Ask, ""},
        {"...?", K::Ask, "...?"},
    };
    for (const auto& c : cases) {
        const Intent intent = understand(c.typed, kNow);
        EXPECT_EQ(intent.kind, c.kind) << c.typed;
        EXPECT_EQ(intent.text, c.text) << c.typed;
        EXPECT_EQ(intent.topicForm, c.topicForm) << c.typed;
        // Zero stands for no time, and NeedTime leaves it so even for "remind me in ten minutes",
        // where the time is readable but nothing is left to remind of.
        EXPECT_EQ(intent.due, 0) << c.typed;
    }
}

TEST(Understand, ReminderSentencesKeepTheTypedCase) {
    LocalZone zone(kEastern);
    const struct {
        std::string typed;
        std::string text;
        std::int64_t due;
    } cases[] = {
        {"Remind me to call the Bank at 5pm.", "call the Bank", localMs(2026, 6, 10, 17, 0, kEdt)},
        {"please REMIND ME at 3 p.m. tomorrow to Feed the Cat!", "Feed the Cat",
         localMs(2026, 6, 11, 15, 0, kEdt)},
        {"remind me in half an hour that the Oven is on", "the Oven is on", kNow + 30 * kMinuteMs},
        {"Remind me: to call Sam at 5 pm", "call Sam", localMs(2026, 6, 10, 17, 0, kEdt)},
        // Time words the first reading left in the text are used, not kept as text.
        {"remind me at 5 pm to call Mom tomorrow", "call Mom", localMs(2026, 6, 11, 17, 0, kEdt)},
        {"remind me to eat at seven thirty", "eat", localMs(2026, 6, 10, 19, 30, kEdt)},
        {"remind me in an hour and a half to take the bread out", "take the bread out",
         kNow + 90 * kMinuteMs},
    };
    // At 14:30, "seven thirty" means 19:30, because 07:30 has passed; "an hour and a half" lands
    // on 16:00. The opening "to" or "that" and the closing mark are not part of the text.
    for (const auto& c : cases) {
        const Intent intent = understand(c.typed, kNow);
        EXPECT_EQ(intent.kind, K::SetReminder) << c.typed;
        EXPECT_EQ(intent.text, c.text) << c.typed;
        EXPECT_EQ(intent.due, c.due) << c.typed;
    }
}

TEST(Understand, JudgesOnlyTheFirst1200Bytes) {
    // "remember " is 9 bytes; the é that straddles byte 1200 is dropped whole.
    const std::string typed = "remember " + std::string(1190, 'a') + "\xC3\xA9" + " at 5 pm";
    const Intent note = understand(typed, kNow);
    EXPECT_EQ(note.kind, K::Remember);
    // All 1190 letters come back: the shorter limit on stored notes is not applied here.
    EXPECT_EQ(note.text, std::string(1190, 'a'));
    // Beyond the cut nothing counts: the time at the end is never seen.
    const Intent reminder = understand("remind me to " + std::string(1200, 'x') + " at 5", kNow);
    EXPECT_EQ(reminder.kind, K::NeedTime);
    // An unmatched long sentence goes to the assistant cut the same way.
    const Intent ask = understand(std::string(1199, 'q') + "\xE2\x80\x99", kNow);
    EXPECT_EQ(ask.kind, K::Ask);
    // The three-byte mark begins at byte 1200, so only its first byte would fit; it goes whole.
    EXPECT_EQ(ask.text, std::string(1199, 'q'));
}

TEST(StraightenApostrophes, OnlyTheRightSingleQuotationMark) {
    // The three quotation marks share the bytes E2 80 and differ only in the third, so all three
    // bytes must match. The input also ends after E2 80, where there is no third byte to look at
    // and both stay.
    EXPECT_EQ(straightenApostrophes("don\xE2\x80\x99t \xE2\x80\x98q\xE2\x80\x9D \xE2\x80"),
              "don't \xE2\x80\x98q\xE2\x80\x9D \xE2\x80");
}

}  // namespace
}  // namespace qm
