/*
 * Drives the companion with typed sentences at a fixed time and checks both its replies and the
 * book it leaves on disk. A sentence goes through handle, which either answers from the book (say)
 * or passes the question on (ask), and may change notes and reminders on the way. takeDue hands
 * out reminders whose time has come, and a change counts only once it has been saved. The fixture
 * gives each of its tests a fresh folder, so state builds up only within one test. The last two
 * tests check the word matching behind recalled notes without any stored file.
 */
#include "companion/companion.h"

#include <gtest/gtest.h>

#include "companion/recall.h"
#include "state/app_folder.h"
#include "tests/companion/local_zone.h"
#include "tests/support/scratch_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::kEastern;
using test::kEdt;
using test::kMinuteMs;
using test::localMs;
using test::LocalZone;
using test::readFile;
using test::ScratchFolder;

// 10 June 2026, a Wednesday, 14:30 local time. The times in the replies below are worked out from
// it, for instance 14:50 for "in 20 minutes" and Thursday for "tomorrow".
const std::int64_t kNow = localMs(2026, 6, 10, 14, 30, kEdt);
// Ends each reply that sets a reminder. It starts with a space because it is joined straight onto
// the sentence before it.
const std::string kKeepOpen = " Keep this open, or I cannot speak up.";

// A scratch program folder with the companion's bead in it.
struct CompanionFixture : ::testing::Test {
    // Members are built in this order, and it matters: the scratch folder has to be in place
    // before appFolder() is asked for the path, the bead needs that path, and the companion needs
    // the bead.
    ScratchFolder scratch;
    // Replies show hours of the local clock, so the zone is fixed; in another zone kNow would no
    // longer read as 14:30.
    LocalZone zone{kEastern};
    fs::path path = appFolder() / "companion";
    Bead bead{path};
    Companion companion{bead};

    std::string storedBook() const { return std::string(Bead(path).get("book").value_or("<none>").view()); }
    // A folder (not empty, so the failed save cannot clear it away) where the bead's temporary
    // file would go makes every save fail.
    void blockSaving() { fs::create_directories(path.string() + ".new/in-the-way"); }
    // Removes the blocking folder with everything in it, after which saves can succeed again.
    void allowSaving() { fs::remove_all(path.string() + ".new"); }
};

// One sentence and all that is expected of it. The defaults describe a plain spoken answer with
// the tunnel off. The notes and reminders fields are totals after the step, not changes, so a step
// in a longer run has to repeat the totals reached so far.
struct Step {
    std::string typed;
    std::string say;
    std::string ask = "";
    bool protect = false;
    bool quiet = false;
    std::size_t notes = 0;
    std::size_t reminders = 0;
    bool tunnelUp = false;
};

// Sends the steps through one companion in order, all at the same kNow, so later steps can rely on
// what earlier ones stored. The typed sentence is attached to each check to show which step
// failed.
void play(Companion& companion, const std::vector<Step>& steps) {
    for (const auto& step : steps) {
        const CompanionReply reply = companion.handle(step.typed, kNow, step.tunnelUp);
        EXPECT_EQ(reply.say, step.say) << step.typed;
        EXPECT_EQ(reply.ask, step.ask) << step.typed;
        EXPECT_EQ(reply.protect, step.protect) << step.typed;
        EXPECT_EQ(reply.quiet, step.quiet) << step.typed;
        // The flag and the wording must agree: keepOpen is set exactly when the reply ends with
        // the request to keep the program open. That is why Step has no field for it.
        EXPECT_EQ(reply.keepOpen, reply.say.ends_with(kKeepOpen)) << step.typed;
        const auto counts = companion.counts();
        EXPECT_EQ(counts.notes, step.notes) << step.typed;
        EXPECT_EQ(counts.reminders, step.reminders) << step.typed;
    }
}

TEST_F(CompanionFixture, FirstNoteMakesTheBook) {
    EXPECT_EQ(companion.counts().notes, 0u);
    EXPECT_EQ(companion.counts().reminders, 0u);
    // Asking for the counts must not create the file; only the first change does.
    EXPECT_FALSE(fs::exists(path));
    companion.handle("Remember my passport is in the top drawer", kNow, false);
    // The next number stays at 1 because it numbers reminders only; adding a note does not move
    // it.
    EXPECT_EQ(storedBook(), "qm-companion 1\nnext 1\nnote " + std::to_string(kNow) +
                                " my passport is in the top drawer\n");
}

TEST_F(CompanionFixture, RepliesToEveryKindOfSentence) {
    // The order of these steps matters. At 14:30 "at 5" means 17:00, the next five o'clock, and
    // "tomorrow" without an hour means 09:00. The stretch reminder is added third but due first,
    // at 14:50, so it is the one named as next. A reminder without a time is not stored,
    // cancelling leaves the three notes alone, and a doubled space in a question is reduced to one
    // before it is passed on.
    play(companion,
         {
             {"What do you know about the weather", "You haven't told me anything about that."},
             {"What do you know?", "You haven't told me anything yet."},
             {"When is my dentist appointment", "", "When is my dentist appointment"},
             {"Remember my passport is in the top drawer", "I'll remember that.", "", false, false,
              1},
             {"Where is my passport?", "You told me: my passport is in the top drawer", "", false,
              false, 1},
             {"Where is it?", "", "Where is it?", false, false, 1},
             {"note that Anna's keys hang by the door", "I'll remember that.", "", false, false, 2},
             {"keep in mind the bike is locked", "I'll remember that.", "", false, false, 3},
             {"What do you know?", "Notes kept: 3. The last one: the bike is locked", "", false,
              false, 3},
             {"what do you know about ANNA", "You told me: Anna's keys hang by the door", "", false,
              false, 3},
             {"what's my  bank PIN?", "", "what's my bank PIN?", false, false, 3},
             {"What are my reminders", "You have no reminders.", "", false, false, 3},
             {"remind me to call Sam",
              "When? Say it again with a time, like in twenty minutes, "
              "or at five.",
              "", false, false, 3},
             {"remind me at 5 to call Sam", "I'll remind you at 17:00." + kKeepOpen, "", false,
              false, 3, 1},
             {"remind me tomorrow to water the plants",
              "I'll remind you at Thursday 09:00." + kKeepOpen, "", false, false, 3, 2},
             {"remind me in 20 minutes to stretch", "I'll remind you at 14:50." + kKeepOpen, "",
              false, false, 3, 3},
             {"my reminders", "Reminders waiting: 3. The next is at 14:50: stretch", "", false,
              false, 3, 3},
             {"cancel my reminders", "Your reminders are cancelled.", "", false, false, 3},
             {"Is the tunnel on", "Yes. The tunnel is on.", "", false, false, 3, 0, true},
             {"Am I protected?", "No. The tunnel is off.", "", false, false, 3},
             {"protect me", "The tunnel is already on.", "", false, false, 3, 0, true},
             {"protect me", "Turning the tunnel on.", "", true, false, 3},
             {"that's all", "", "", false, true, 3},
             {"", "", "", false, false, 3},
             {"Forget everything", "Done. I've deleted everything you told me.", "", false, false,
              0},
         });
    // Forgetting everything removes the file itself; it does not store an empty book.
    EXPECT_FALSE(fs::exists(path));
}

// Whatever punctuation follows the lead word, a sentence that asks to keep something is kept
// here and never handed to the remote assistant; "where's" asks the notes first.
TEST_F(CompanionFixture, PrivateNotesStayOnTheComputer) {
    const std::string kept = "I'll remember that.";
    // Each step leaves ask at its empty default, so play also checks that nothing is passed on.
    // The byte sequences are a long dash and a curly apostrophe in UTF-8, which must work like
    // their plain counterparts.
    play(companion, {
                        {"Remember, my bank PIN is 4321", kept, "", false, false, 1},
                        {"Remember: the safe code is 0815", kept, "", false, false, 2},
                        {"Note: my passport is in the top drawer", kept, "", false, false, 3},
                        {"Please, remember; the gate code is 1234.", kept, "", false, false, 4},
                        {"Don't forget - the alarm code is 9876", kept, "", false, false, 5},
                        {"Keep in mind\xE2\x80\x94the spare key is under the mat", kept, "",
                         false, false, 6},
                        {"Where's my passport?", "You told me: my passport is in the top drawer",
                         "", false, false, 6},
                        {"Where\xE2\x80\x99s the spare key?",
                         "You told me: the spare key is under the mat", "", false, false, 6},
                        {"What do you know about the safe",
                         "You told me: the safe code is 0815", "", false, false, 6},
                    });
    const Book book = companion.load();
    ASSERT_EQ(book.notes.size(), 6u);
    EXPECT_EQ(book.notes[0].text, "my bank PIN is 4321");
    // The polite opening, the lead word, the semicolon and the closing full stop are all left out
    // of the stored text.
    EXPECT_EQ(book.notes[3].text, "the gate code is 1234");
}

// Questions about the notes themselves never leave the computer, whatever the book holds;
// questions that only look alike still go to the assistant as typed.
TEST_F(CompanionFixture, QuestionsAboutTheNotesAreAnsweredHere) {
    const std::vector<std::string> aboutTheNotes = {
        "what is my note",        "What are my notes?",   "what\xE2\x80\x99s my note",
        "what have I told you",   "list my notes",        "show me all my notes",
        "my notes",               "what notes do I have", "What notes have you kept?",
        "what do you have on me", "Which are my notes",
    };
    // These had answers from the book before, with their own wording for an empty one.
    const std::vector<std::string> topicQuestions = {"what did I tell you", "what do you know",
                                                     "what do you know about me"};
    // Asked while the book is still empty. These questions must not change it either, since play
    // expects both counts to stay at zero.
    for (const auto& typed : aboutTheNotes) play(companion, {{typed, "I have no notes yet."}});
    for (const auto& typed : topicQuestions) {
        play(companion, {{typed, "You haven't told me anything yet."}});
    }
    play(companion, {{"remember the bike is locked", "I'll remember that.", "", false, false, 1}});
    // With one note stored, the two groups no longer differ: both give the number of notes and the
    // latest one.
    for (const auto& group : {aboutTheNotes, topicQuestions}) {
        for (const auto& typed : group) {
            play(companion,
                 {{typed, "Notes kept: 1. The last one: the bike is locked", "", false, false, 1}});
        }
    }
    // A second note makes the answers distinguishable: a general question now names Sam's number,
    // while one about the bike must find the older note.
    play(companion, {{"remember Sam's number is 0151 555 0100", "I'll remember that.", "", false,
                      false, 2}});
    const std::string one = "You told me: the bike is locked";
    // A topic after "about" or "on" selects a matching note, and a topic without a match is still
    // answered here instead of being passed on. The sentences that are passed on show that neither
    // the word "note" nor the opening "what is my note" is enough by itself, as in "what is my
    // note worth".
    play(companion,
         {
             {"What are my notes?", "Notes kept: 2. The last one: Sam's number is 0151 555 0100",
              "", false, false, 2},
             {"what is my note about the bike", one, "", false, false, 2},
             {"What are my notes on Sam?", "You told me: Sam's number is 0151 555 0100", "", false,
              false, 2},
             {"what is my note about the weather", "You haven't told me anything about that.", "",
              false, false, 2},
             // Alike in words, but not about the notes: these still go to the assistant.
             {"what is my notebook's warranty", "", "what is my notebook's warranty", false, false,
              2},
             {"What is my IP address?", "", "What is my IP address?", false, false, 2},
             {"what is a note", "", "what is a note", false, false, 2},
             {"How do I take notes in class?", "", "How do I take notes in class?", false, false,
              2},
             {"what notes are in a C major chord", "", "what notes are in a C major chord", false,
              false, 2},
             {"what is my note worth", "", "what is my note worth", false, false, 2},
             {"Tell me a joke", "", "Tell me a joke", false, false, 2},
         });
}

TEST_F(CompanionFixture, CancellingWithNoRemindersStillStoresTheBook) {
    // No file exists at this point, so the cancel request is what creates it, with an empty book
    // inside.
    companion.handle("cancel all reminders", kNow, false);
    EXPECT_EQ(storedBook(), "qm-companion 1\nnext 1\n");
}

// Overdue reminders still count as waiting, and the earliest one is named even though its time has
// passed: five minutes before 14:30 gives 14:25. Two share that time, and the one added first
// wins.
TEST_F(CompanionFixture, TheNextReminderIsTheEarliestDueFirstAddedAmongEquals) {
    Book book;
    book.addReminder(kNow + 60 * kMinuteMs, "later");
    book.addReminder(kNow - 5 * kMinuteMs, "overdue first");
    book.addReminder(kNow - 5 * kMinuteMs, "overdue second");
    companion.store(book);
    EXPECT_EQ(companion.handle("list my reminders", kNow, false).say,
              "Reminders waiting: 3. The next is at 14:25: overdue first");
}

// A reminder is due when its time is at or before the given moment: the one at kNow is handed out,
// the one a millisecond later is not.
TEST_F(CompanionFixture, TakeDueHandsEachReminderOutOnceInDueOrder) {
    Book book;
    book.addReminder(kNow + 1, "not yet");
    book.addReminder(kNow, "exactly now");
    book.addReminder(kNow - 10 * kMinuteMs, "ten minutes ago");
    book.addReminder(kNow + 60 * kMinuteMs, "in an hour");
    book.addReminder(kNow - 20 * kMinuteMs, "twenty minutes ago");
    book.addNote("a note stays", 1);
    companion.store(book);

    // The result is sorted by due time, 14:10, 14:20, 14:30, although they were added in the
    // opposite order.
    EXPECT_EQ(companion.takeDue(kNow),
              (std::vector<std::string>{"Reminder: twenty minutes ago", "Reminder: ten minutes ago",
                                        "Reminder: exactly now"}));
    const Book left = companion.load();
    // What remains keeps its order of adding, the note is untouched, and next stays at 6 after
    // five additions, since handing reminders out does not free their numbers.
    ASSERT_EQ(left.reminders.size(), 2u);
    EXPECT_EQ(left.reminders[0].text, "not yet");
    EXPECT_EQ(left.reminders[1].text, "in an hour");
    EXPECT_EQ(left.notes.size(), 1u);
    EXPECT_EQ(left.next, 6);
    EXPECT_EQ(Bead(path).get("book"), bead.get("book"));  // what was handed out is stored

    // Nothing due: nothing handed out and nothing written (every write seals afresh).
    const std::string sealed = readFile(path);
    EXPECT_TRUE(companion.takeDue(kNow).empty());
    EXPECT_EQ(readFile(path), sealed);
    EXPECT_EQ(companion.takeDue(kNow + 1), std::vector<std::string>{"Reminder: not yet"});
}

// If takeDue handed out reminders and then failed to save, they would come up again later; if it
// dropped them from memory, they would be lost. So it throws, hands out nothing, and keeps them
// for the next call.
TEST_F(CompanionFixture, AFailedSaveLeavesTheStoredBookAsItWas) {
    companion.handle("remind me in 5 minutes to stretch", kNow, false);
    companion.handle("remember the bike is locked", kNow, false);
    const std::string stored = storedBook();
    blockSaving();
    EXPECT_THROW(companion.takeDue(kNow + 5 * kMinuteMs), std::runtime_error);
    EXPECT_THROW(companion.handle("remember more", kNow, false), std::runtime_error);
    EXPECT_THROW(companion.handle("cancel my reminders", kNow, false), std::runtime_error);
    // The failed note and the failed cancel must not show in the counts either: the companion goes
    // back to the book as it was before the call.
    EXPECT_EQ(companion.counts().notes, 1u);
    EXPECT_EQ(companion.counts().reminders, 1u);
    EXPECT_EQ(storedBook(), stored);
    allowSaving();
    // Once saving works again the same call succeeds, and the reminder appears exactly once in its
    // result.
    EXPECT_EQ(companion.takeDue(kNow + 5 * kMinuteMs),
              std::vector<std::string>{"Reminder: stretch"});
}

TEST_F(CompanionFixture, AFailedSaveThatAlsoBlocksReadingKeepsTheBookInMemory) {
    companion.handle("remember the bike is locked", kNow, false);
    companion.handle("remember the car is red", kNow, false);
    // A folder in the file's place: saving fails, and so would reading the file back.
    fs::rename(path, path.string() + ".aside");
    fs::create_directory(path);
    // The companion cannot undo the change by reading the file again here, so it must still have
    // the earlier two notes in memory.
    EXPECT_THROW(companion.handle("remember the door is green", kNow, false), std::runtime_error);
    EXPECT_EQ(companion.counts().notes, 2u);
    // The folder is empty, so a plain remove clears it. The path is then vacant, and the next save
    // has to write the whole book from memory.
    fs::remove(path);
    companion.handle("remember the key is under the mat", kNow, false);
    const Book stored = parseBook(storedBook());
    // Bike, car and key make three. The note about the door is not among them, because its save
    // failed and it was dropped rather than kept for a later save.
    ASSERT_EQ(stored.notes.size(), 3u);
    EXPECT_EQ(stored.notes[0].text, "the bike is locked");
    EXPECT_EQ(stored.notes[2].text, "the key is under the mat");
}

TEST_F(CompanionFixture, ForgettingShredsTheFileAndRememberingMakesItAgain) {
    companion.handle("remember the bike is locked", kNow, false);
    ASSERT_TRUE(fs::exists(path));
    companion.forget();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(companion.counts().notes, 0u);
    // With the note gone nothing matches the question, so it is passed on as typed; this shows
    // that no copy of the note is still being used.
    EXPECT_EQ(companion.handle("where is my bike", kNow, false).ask, "where is my bike");
    companion.handle("remember the car is red", kNow, false);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(companion.counts().notes, 1u);
}

TEST_F(CompanionFixture, AnUnreadableBookCountsAsEmptyAndIsReplacedOnTheNextSave) {
    // The capital N makes the second record unreadable, and the readable note before it is
    // discarded too, so the next save leaves only the new one.
    bead.set("book", "qm-companion 1\nnote 1 kept\nNote 2 capital\n");
    EXPECT_EQ(companion.counts().notes, 0u);
    companion.handle("remember the car is red", kNow, false);
    EXPECT_EQ(companion.load().notes.size(), 1u);
    EXPECT_EQ(companion.load().notes[0].text, "the car is red");
}

// Words are lowercased, a possessive ending is removed and a plural s is dropped, so "Anna's keys"
// can match "anna" and "key". Short words such as "bus" and words ending in a double s such as
// "glass" keep theirs. A curly apostrophe becomes a straight one, letters outside ASCII stay part
// of their word, quotes around a word are removed, and a lone "x" gives no keyword while "42" and
// "b2" do.
TEST(Keywords, SignificantWordsOnly) {
    using Words = std::set<std::string, std::less<>>;
    const struct {
        std::string text;
        Words words;
    } cases[] = {
        {"Where did I put my passport?", {"passport"}},
        {"Where is it?", {}},
        {"it's Anna's", {"anna"}},
        {"Caf\xC3\xA9's keys", {"caf\xC3\xA9", "key"}},
        {"the glass bus keys", {"glass", "bus", "key"}},
        {"whats thiss 'quoted' x 42 B2", {"what", "thiss", "quoted", "42", "b2"}},
        {"don\xE2\x80\x99t tell, said-Sam", {"don't", "sam"}},
        {"''s 's", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(keywords(c.text), c.words) << c.text;
    // Fixes the size of the stop word list, so adding or removing a word has to be matched here.
    EXPECT_EQ(stopWords.size(), 49u);
}

// The score is the number of keywords a note shares with the query. "where is the key" matches
// both key notes once, so the later, red one wins; adding "blue" gives the first note two matches
// against one.
TEST(Recall, MostSharedKeywordsLatestAmongEquals) {
    Book book;
    book.addNote("the blue key is in the drawer", 1);
    book.addNote("the red key is on the hook", 2);
    book.addNote("the garage door code", 3);
    const struct {
        std::string query;
        std::string found;  // empty: nothing
    } cases[] = {
        {"where is the key", "the red key is on the hook"},
        {"where is the blue key", "the blue key is in the drawer"},
        {"keys", "the red key is on the hook"},
        {"GARAGE", "the garage door code"},
        {"where is it", ""},
        {"the weather", ""},
    };
    for (const auto& c : cases) {
        const Note* note = recall(book, c.query);
        // A null result means that nothing matched, and it is compared as an empty text. This
        // covers queries without keywords, such as "where is it", as well as words that no note
        // has.
        EXPECT_EQ(note ? note->text : "", c.found) << c.query;
    }
    EXPECT_EQ(recall(Book{}, "key"), nullptr);
}

}  // namespace
}  // namespace qm
