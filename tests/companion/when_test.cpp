/*
 * Fixes what parseCount makes of a number word, what readWhen makes of the phrase after "remind
 * me", and how formatWhen words an instant. readWhen yields a due instant with the remaining text,
 * or nothing when the time is missing, impossible or contradicted, or no text remains. Expected
 * instants come from localMs with the offset written out, so they do not lean on the conversions
 * under test. Local times depend on the process's zone, which is why those tests open with a
 * LocalZone.
 */
#include "companion/when.h"

#include <gtest/gtest.h>

#include "tests/companion/local_zone.h"

namespace qm {
namespace {

using test::kEastern;
using test::kEdt;
using test::kEst;
using test::kMinuteMs;
using test::localMs;
using test::LocalZone;

// -1 stands for anything that is no count, the empty word included. Letter case and leading zeros
// do not matter, a hyphen or a space may join the two words of a number, and five digits are
// already too many.
TEST(ParseCount, DigitsAndNumberWords) {
    const struct {
        std::string word;
        int value;
    } cases[] = {
        {"5", 5},           {"0005", 5},    {"9999", 9999}, {"12345", -1},
        {"", -1},           {"Twenty", 20}, {"AN", 1},      {"forty five", 45},
        {"forty-five", 45}, {"dozen", -1},  {"5a", -1},     {"-5", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCount(c.word), c.value) << c.word;
}

struct WhenCase {
    std::string phrase;
    std::optional<std::int64_t> due;  // nothing: no time, or nothing left to remind of
    std::string text;
};

// Compares presence first, then instant and text. ASSERT leaves only this helper, so a failed row
// does not stop the rest of its table.
void expectWhen(const WhenCase& c, std::int64_t now) {
    const auto when = readWhen(c.phrase, now);
    ASSERT_EQ(when.has_value(), c.due.has_value()) << c.phrase;
    // Both are empty here, and the row's text goes unchecked. Past this line c.due holds a value
    // too, since presence was equal.
    if (!when) return;
    // The difference is cut to whole minutes, so an error under a minute reads as 0 min; a
    // negative number means too early.
    EXPECT_EQ(when->due, *c.due) << c.phrase << ": off by " << (when->due - *c.due) / kMinuteMs
                                 << " min";
    EXPECT_EQ(when->text, c.text) << c.phrase;
}

// A summer Wednesday afternoon in New York: 14:30 EDT.
const std::int64_t kNow = localMs(2026, 6, 10, 14, 30, kEdt);

// The offset is fixed at EDT, which holds for 10 and 11 June; the clock-change tests write their
// instants out instead.
std::int64_t today(int hour, int minute = 0) { return localMs(2026, 6, 10, hour, minute, kEdt); }
std::int64_t tomorrow(int hour, int minute = 0) { return localMs(2026, 6, 11, hour, minute, kEdt); }

TEST(ReadWhen, SpansFromNow) {
    LocalZone zone(kEastern);
    // A span is plain addition to now: 999 days pass, while 0 minutes and 1000 days yield nothing.
    // Once a span is read, a clock time later in the phrase stays in the text, so "in 10 minutes
    // to leave at 5" is due at 14:40.
    const WhenCase cases[] = {
        {"in 2 hours that the oven is on", kNow + 120 * kMinuteMs, "the oven is on"},
        {"in forty five minutes to stretch", kNow + 45 * kMinuteMs, "stretch"},
        {"to stretch in forty-five minutes", kNow + 45 * kMinuteMs, "stretch"},
        {"In An Hour to stretch", kNow + 60 * kMinuteMs, "stretch"},
        {"in half an hour to stretch", kNow + 30 * kMinuteMs, "stretch"},
        {"in 1 minute to stretch", kNow + kMinuteMs, "stretch"},
        {"in 999 days to renew", kNow + 999LL * 1440 * kMinuteMs, "renew"},
        {"in 10 minutes to leave at 5", kNow + 10 * kMinuteMs, "leave at 5"},  // the span wins
        {"in 1000 days to renew", std::nullopt, ""},
        {"in 0 minutes to renew", std::nullopt, ""},
        {"in 0 minutes to renew at 5", std::nullopt, ""},  // the span decides, even when empty
        {"in ten minutes", std::nullopt, ""},
        {"within 5 minutes to go", std::nullopt, ""},
    };
    for (const auto& c : cases) expectWhen(c, kNow);
}

TEST(ReadWhen, ClockTimesAndTomorrow) {
    LocalZone zone(kEastern);
    // An hour up to 12 without am or pm means the next time a twelve-hour clock shows it: at
    // 14:30, "at 3" is 15:00 today, but "at 2" is 02:00 tomorrow. With "tomorrow" the hour is
    // taken as written, so "tomorrow at 3" is 03:00, and "tomorrow" alone means 09:00.
    const WhenCase cases[] = {
        {"to call the bank at 5pm", today(17), "call the bank"},
        {"at 5.30 to feed the cat", today(17, 30), "feed the cat"},
        {"to water the plants tomorrow", tomorrow(9), "water the plants"},
        {"AT 5 O'CLOCK to Leave", today(17), "Leave"},
        {"to pay rent, at 9 a.m.", tomorrow(9), "pay rent"},
        {"about the meeting at 16:45 that", today(16, 45), "the meeting"},
        {"to eat at 3", today(15), "eat"},
        {"to eat at 2", tomorrow(2), "eat"},
        {"to eat at 15", today(15), "eat"},
        {"to eat at 12 am", tomorrow(0), "eat"},
        {"to eat at 12 pm", tomorrow(12), "eat"},
        {"to eat at 12 P.M", tomorrow(12), "eat"},
        {"to eat tomorrow at 3", tomorrow(3), "eat"},
        {"to eat at 3 p.m. tomorrow", tomorrow(15), "eat"},
        {"to eat at seven thirty", today(19, 30), "eat"},
        {"to eat at 25", std::nullopt, ""},
        {"to eat at 7:75", std::nullopt, ""},
        {"to eat at 13 pm", std::nullopt, ""},
        {"to eat at 0 am", std::nullopt, ""},
        {"to eat at 123", std::nullopt, ""},
        {"to check that 5 is fine", std::nullopt, ""},
        {"at 5", std::nullopt, ""},
    };
    for (const auto& c : cases) expectWhen(c, kNow);
}

// A time word that the first reading left in the text is used ("tomorrow" anywhere means
// tomorrow, "seven thirty" is half past seven, "an hour and a half" is ninety minutes) or, where
// it contradicts the time, makes the sentence ask for a time again. At 14:30 on a Wednesday.
TEST(ReadWhen, TimeWordsLeftInTheTextAreUsedOrAskedAbout) {
    LocalZone zone(kEastern);
    // A weekday that fits the due day is accepted and stays in the text: on Wednesday 10 June, "at
    // 5 to call Mom on Wednesday" is due today, while "on Friday" yields nothing. A span is
    // checked the same way: "in 1 day" lands on tomorrow and agrees with that word, "in 10
    // minutes" does not.
    const WhenCase cases[] = {
        // "tomorrow" anywhere, with the same rule as "tomorrow at 5"
        {"at 5 to call Mom tomorrow", tomorrow(5), "call Mom"},
        {"at 5 pm to call Mom tomorrow", tomorrow(17), "call Mom"},
        {"to call Mom tomorrow at 17:15", tomorrow(17, 15), "call Mom"},
        {"at 5 to prepare the slides for tomorrow", tomorrow(5), "prepare the slides"},
        {"at 5 to check tomorrow's forecast", today(17), "check tomorrow's forecast"},
        {"tomorrow to read tomorrow's paper", tomorrow(9), "read tomorrow's paper"},
        {"in 10 minutes to book the table for tomorrow", std::nullopt, ""},
        {"in 1 day to book the table for tomorrow", kNow + 1440 * kMinuteMs,
         "book the table for tomorrow"},
        // minutes after the hour
        {"to eat at seven thirty", today(19, 30), "eat"},
        {"to eat at seven thirty am", tomorrow(7, 30), "eat"},
        {"to eat at 7 forty-five pm", today(19, 45), "eat"},
        {"to eat at nine oh five", today(21, 5), "eat"},
        {"to eat at 3 fifteen", today(15, 15), "eat"},
        {"to eat at 7 30", std::nullopt, ""},
        {"to eat at seven and a half", std::nullopt, ""},
        {"to eat at seven one", std::nullopt, ""},
        // halves of a span
        {"in an hour and a half to take the bread out", kNow + 90 * kMinuteMs,
         "take the bread out"},
        {"in one and a half hours to rest", kNow + 90 * kMinuteMs, "rest"},
        {"in a minute and a half to rest", kNow + 90'000, "rest"},
        {"in 2 days and a half to rest", kNow + 3600 * kMinuteMs, "rest"},
        {"in an hour and 20 minutes to rest", std::nullopt, ""},
        // parts of the day
        {"at 8 in the morning to run", tomorrow(8), "run"},
        {"at 8 tonight to run", today(20), "run"},
        {"at 9 this evening to run", today(21), "run"},
        {"at 11 at night to run", today(23), "run"},
        {"at 12 at night to sleep", tomorrow(0), "sleep"},
        {"at 3 in the afternoon to run", today(15), "run"},
        {"at 8 pm in the morning to run", std::nullopt, ""},
        {"at 20:00 in the morning to run", std::nullopt, ""},
        {"tomorrow morning to run", tomorrow(9), "run"},
        {"tomorrow evening to run", std::nullopt, ""},
        // days
        {"at 5 today to call", today(17), "call"},
        {"at 2 today to call", std::nullopt, ""},
        {"tomorrow to call, not today", std::nullopt, ""},
        {"at 5 to call Mom on Wednesday", today(17), "call Mom on Wednesday"},
        {"tomorrow to call Mom on Thursday", tomorrow(9), "call Mom on Thursday"},
        {"at 5 to call Mom on Friday", std::nullopt, ""},
        {"in 2 hours to call Mom on Friday", std::nullopt, ""},
    };
    for (const auto& c : cases) expectWhen(c, kNow);
}

TEST(ReadWhen, OpenHoursTakeTheNextTimeTheClockShowsThem) {
    LocalZone zone(kEastern);
    const struct {
        int nowHour;
        std::string phrase;
        std::int64_t due;
    } cases[] = {
        {16, "to eat at 15", tomorrow(15)},  // explicit and past: tomorrow
        {13, "to eat at 12", tomorrow(0)},   // noon has passed: midnight
        {4, "to eat at 5", today(5)},
        {5, "to eat at 5", today(17)},  // due exactly now is not in the future
        {18, "to eat at 5", tomorrow(5)},
        {23, "to eat at 0", tomorrow(0)},
    };
    // The row's hour becomes the current time on 10 June, and what is left of each phrase is
    // "eat".
    for (const auto& c : cases) expectWhen({c.phrase, c.due, "eat"}, today(c.nowHour));
}

TEST(ReadWhen, CalendarDaysFollowTheClockChanges) {
    LocalZone zone(kEastern);
    // Saturday evening before the spring change: tomorrow has 23 hours.
    const std::int64_t spring = localMs(2026, 3, 7, 21, 0, kEst);
    // Eleven real hours pass between 21:00 EST and 09:00 EDT; adding twelve would give 10:00.
    expectWhen({"tomorrow to vote", localMs(2026, 3, 8, 9, 0, kEdt), "vote"}, spring);
    expectWhen({"to vote at 9", localMs(2026, 3, 8, 9, 0, kEdt), "vote"}, spring);
    // A span counts elapsed time, not calendar days: 1440 minutes after 21:00 EST the clock shows
    // 22:00 EDT.
    expectWhen({"in 1 day to vote", spring + 1440 * kMinuteMs, "vote"}, spring);
    // In the small hours of the change itself: 04:00 is two and a half clock hours away.
    expectWhen({"at 4 to vote", localMs(2026, 3, 8, 4, 0, kEdt), "vote"},
               localMs(2026, 3, 8, 1, 30, kEst));
    // Saturday before the autumn change: tomorrow has 25 hours.
    const std::int64_t autumn = localMs(2026, 10, 31, 12, 0, kEdt);
    // This is 23 hours after noon EDT, though the clock face moves only 22.
    expectWhen({"tomorrow at 10 to vote", localMs(2026, 11, 1, 10, 0, kEst), "vote"}, autumn);
    expectWhen({"in a day to vote", autumn + 1440 * kMinuteMs, "vote"}, autumn);
    EXPECT_EQ(formatWhen(localMs(2026, 3, 8, 9, 0, kEdt), spring), "Sunday 09:00");
    // 01:30 comes twice that Sunday; the EST offset picks the second, and the words carry no zone.
    EXPECT_EQ(formatWhen(localMs(2026, 11, 1, 1, 30, kEst), autumn), "Sunday 01:30");
}

TEST(FormatWhen, HourAndMinuteTodayWeekdayOnAnyOtherDay) {
    LocalZone zone(kEastern);
    const struct {
        std::int64_t instant;
        std::string words;
    } cases[] = {
        {today(17, 5), "17:05"},
        {today(0, 0), "00:00"},
        {kNow + 999, "14:30"},
        {tomorrow(9), "Thursday 09:00"},
        {localMs(2027, 6, 10, 14, 30, kEdt), "Thursday 14:30"},  // same day of the year
        {localMs(2026, 6, 9, 8, 0, kEdt), "Tuesday 08:00"},
    };
    // The weekday is left out only when the full date matches: 10 June 2027 shares its day of the
    // year with now and still reads "Thursday 14:30". Midnight this morning counts as today
    // although it has passed.
    for (const auto& c : cases) EXPECT_EQ(formatWhen(c.instant, kNow), c.words);
}

}  // namespace
}  // namespace qm
