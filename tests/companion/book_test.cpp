/*
 * Checks the text form of a Book and the limits applied when entries are added. parseBook turns
 * text into notes, reminders and the next reminder number, and writeBook turns them back into text
 * in one fixed layout. Most cases feed a literal text or a few added entries through one or both
 * and compare the exact result. The limits on count and length are applied by addNote and
 * addReminder, not by the reader, so a parsed book can hold longer texts than an added one.
 */
#include "companion/book.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// What writeBook gives for a book without records: the next line is written even when there is
// nothing to number yet.
const std::string kEmpty = "qm-companion 1\nnext 1\n";

TEST(BookText, ReadsRecordsInAnyOrderAndWritesThemBackInItsOwn) {
    const Book book = parseBook(
        "qm-companion 1\n"
        "reminder 7 1781200000000 call the bank\n"
        "\n"
        "  \t \n"
        "note -5 negative time\n"
        "   note 1781094600000  two spaces keep one\n"
        "next 3\n"
        "reminder -2 +4 +plus\r\n"
        "next 9");
    // Blank lines and leading spaces are skipped, and the last line needs no line feed. Exactly
    // one space after the time is the separator, so a second one belongs to the text.
    ASSERT_EQ(book.notes.size(), 2u);
    EXPECT_EQ(book.notes[0].time, -5);
    EXPECT_EQ(book.notes[0].text, "negative time");
    EXPECT_EQ(book.notes[1].text, " two spaces keep one");
    ASSERT_EQ(book.reminders.size(), 2u);
    EXPECT_EQ(book.reminders[0].number, 7);
    EXPECT_EQ(book.reminders[0].due, 1781200000000);
    EXPECT_EQ(book.reminders[1].number, -2);
    EXPECT_EQ(book.reminders[1].due, 4);
    EXPECT_EQ(book.reminders[1].text, "+plus\r");  // only LF ends a line
    EXPECT_EQ(book.next, 9);                       // the last next line counts

    // The writer puts next first, then notes, then reminders, each group in its stored order.
    // Values come out in plain form: +4 becomes 4, and the carriage return at the end of "+plus"
    // becomes a space.
    const SecretText written = writeBook(book);
    EXPECT_EQ(written,
              "qm-companion 1\n"
              "next 9\n"
              "note -5 negative time\n"
              "note 1781094600000  two spaces keep one\n"
              "reminder 7 1781200000000 call the bank\n"
              "reminder -2 4 +plus \n");
    // Text the writer produced must survive another round unchanged, including the space at the
    // end of "+plus ".
    EXPECT_EQ(writeBook(parseBook(written)), written);
}

TEST(BookText, AnyUnreadableRecordGivesTheEmptyBook) {
    // A readable note precedes most of the bad lines, which shows that one bad record discards the
    // whole book and not just its own line.
    const std::string notes = "note 1 kept\n";
    const std::string rejected[] = {
        "",
        "qm-companion 1",              // no records line at all
        "qm-companion 1\r\n" + notes,  // CR after the magic line
        "qm-companion 1 \n" + notes,
        "qm-companion 2\n" + notes,
        "\nqm-companion 1\n" + notes,
        "qm-companion 1\n" + notes + "Note 2 capital\n",
        "qm-companion 1\n" + notes + "notes 2 plural\n",
        "qm-companion 1\n" + notes + "note 2 \n",  // a time and a space, no text
        "qm-companion 1\n" + notes + "note 2\n",
        "qm-companion 1\n" + notes + "note x text\n",
        "qm-companion 1\n" + notes + "note 99999999999999999999 too big\n",
        "qm-companion 1\n" + notes + "reminder 1 text\n",  // no due time
        "qm-companion 1\n" + notes + "reminder 3000000000 5 number too big\n",
        "qm-companion 1\n" + notes + "reminder 1 5 \n",
        "qm-companion 1\n" + notes + "# comment\n",
    };
    for (const auto& text : rejected) {
        const Book book = parseBook(text);
        EXPECT_TRUE(book.notes.empty() && book.reminders.empty()) << text;
        // Comparing the written form also checks that next is back at 1.
        EXPECT_EQ(writeBook(book), kEmpty) << text;
    }
}

// The number must fit the range 1 to 2000000000 used for reminders; 99999999999 does not even fit
// in 32 bits. Extra spaces before the number and words after it are ignored, so "next   12
// trailing words" gives 12.
TEST(BookText, NextBelowOneOrUnreadableBecomesOne) {
    const struct {
        std::string line;
        std::int32_t next;
    } cases[] = {
        {"next 0", 1},
        {"next -4", 1},
        {"next abc", 1},
        {"next 99999999999", 1},
        {"next 2000000000", 2000000000},
        {"next   12 trailing words", 12},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseBook("qm-companion 1\n" + c.line + "\n").next, c.next) << c.line;
    }
}

// Each record takes one line, so a raw line feed in a note would make "lines" start a record of
// its own, and that unreadable record would empty the book on the next read. In "reminder 1 6
// lead" the first space is the separator and the second was the line feed.
TEST(BookText, LineBreaksInsideTextsAreWrittenAsSpaces) {
    Book book;
    book.addNote("two\nlines\rhere", 5);
    book.addReminder(6, "\nlead");
    const SecretText written = writeBook(book);
    EXPECT_EQ(written, "qm-companion 1\nnext 2\nnote 5 two lines here\nreminder 1 6  lead\n");
    const Book again = parseBook(written);
    ASSERT_EQ(again.notes.size(), 1u);
    EXPECT_EQ(again.notes[0].text, "two lines here");
    EXPECT_EQ(again.reminders.at(0).text, " lead");
}

TEST(BookLimits, NotesKeepTheNewest500) {
    Book book;
    for (int i = 1; i <= 501; ++i) book.addNote("note " + std::to_string(i), i);
    ASSERT_EQ(book.notes.size(), 500u);
    EXPECT_EQ(book.notes.front().text, "note 2");
    EXPECT_EQ(book.notes.back().text, "note 501");
    EXPECT_EQ(book.notes.back().time, 501);
}

// The first reminder has the latest due time and is still the one dropped, because trimming goes
// by order of adding. Numbers are not reused for the dropped entry: 101 additions leave next at
// 102.
TEST(BookLimits, RemindersKeepTheLast100AddedWhateverTheirDueTimes) {
    Book book;
    book.addReminder(9'000'000, "added first, due last");
    for (int i = 2; i <= 101; ++i) book.addReminder(i, "r" + std::to_string(i));
    ASSERT_EQ(book.reminders.size(), 100u);
    EXPECT_EQ(book.reminders.front().text, "r2");
    EXPECT_EQ(book.reminders.front().number, 2);
    EXPECT_EQ(book.next, 102);
}

// Number 2000000000 is still handed out; only then does next return to 1, well before a 32-bit
// integer could overflow.
TEST(BookLimits, ReminderNumbersWrapAfterTwoBillion) {
    Book book = parseBook("qm-companion 1\nnext 2000000000\n");
    const Reminder last = book.addReminder(10, "last");
    EXPECT_EQ(last.number, 2000000000);
    EXPECT_EQ(last.due, 10);
    EXPECT_EQ(book.next, 1);
    EXPECT_EQ(book.addReminder(11, "first again").number, 1);
    EXPECT_EQ(book.next, 2);
}

// In the first text the two bytes of the accented letter are bytes 600 and 601, so cutting at 600
// would split it and the whole letter goes, leaving 599 bytes. In the second they are bytes 599
// and 600, so the letter stays and only "zz" is cut.
TEST(BookLimits, TextsAreCutTo600BytesOnACharacterBoundary) {
    const std::string straddling = std::string(599, 'a') + "\xc3\xa9" + "zz";  // byte 600 inside é
    const std::string fitting = std::string(598, 'a') + "\xc3\xa9" + "zz";
    Book book;
    book.addNote(straddling, 1);
    book.addNote(fitting, 2);
    book.addNote(std::string(600, 'b'), 3);
    const Reminder reminder = book.addReminder(4, straddling);
    EXPECT_EQ(book.notes[0].text, std::string(599, 'a'));
    EXPECT_EQ(book.notes[1].text, std::string(598, 'a') + "\xc3\xa9");
    EXPECT_EQ(book.notes[2].text, std::string(600, 'b'));
    EXPECT_EQ(reminder.text, std::string(599, 'a'));
    EXPECT_EQ(book.reminders[0].text, std::string(599, 'a'));
    // The reader leaves longer texts as they are, until an adder trims the book.
    const Book read = parseBook("qm-companion 1\nnote 1 " + std::string(700, 'c') + "\n");
    EXPECT_EQ(read.notes.at(0).text.size(), 700u);
}

}  // namespace
}  // namespace qm
