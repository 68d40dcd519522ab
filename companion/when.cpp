#include "companion/when.h"

#include <algorithm>
#include <regex>
#include <vector>

#include "companion/local_time.h"
#include "companion/regex_cache.h"
#include "base/tidy_text.h"
#include "companion/time_words.h"

namespace qm {

const std::array<NumberWord, 22> numberWords = {{
    {"a", 1},       {"an", 1},      {"one", 1},     {"two", 2},         {"three", 3},
    {"four", 4},    {"five", 5},    {"six", 6},     {"seven", 7},       {"eight", 8},
    {"nine", 9},    {"ten", 10},    {"eleven", 11}, {"twelve", 12},     {"fifteen", 15},
    {"twenty", 20}, {"thirty", 30}, {"forty", 40},  {"forty-five", 45}, {"forty five", 45},
    {"sixty", 60},  {"ninety", 90},
}};

namespace {

// A span, optionally with "and a half" after its count or its unit ("in an hour and a half",
// "in one and a half hours").
constexpr std::string_view kSpan =
    R"(\bin (?:(\d{1,3}|a|an|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|)"
    R"(fifteen|twenty|thirty|forty|forty[- ]five|sixty|ninety)( and a half)? (minute|hour|day)s?)"
    R"(( and a half)?|(half an hour))\b)";
// A clock time; the minutes may also be said in words after the hour ("at seven thirty").
constexpr std::string_view kClock =
    R"(\b(tomorrow )?at (\d{1,2}|one|two|three|four|five|six|seven|eight|nine|ten|eleven|)"
    R"(twelve)(?:[:.](\d{2})| ((?:oh? )?(?:one|two|three|four|five|six|seven|eight|nine)|ten|)"
    R"(eleven|twelve|thirteen|fourteen|fifteen|sixteen|seventeen|eighteen|nineteen|)"
    R"((?:twenty|thirty|forty|fifty)(?:[- ](?:one|two|three|four|five|six|seven|eight|nine))?))?)"
    R"( ?(a\.?m\.?|p\.?m\.?|o'clock)?( tomorrow)?(?![a-z0-9]))";
constexpr std::string_view kTomorrow = R"(\btomorrow\b)";
constexpr std::string_view kLeadingWord = "^(?:to|that|about) ";
constexpr std::string_view kTrailingWord = " (?:to|that)$";

constexpr std::int64_t kMinute = 60'000;

using Match = std::match_results<std::string_view::const_iterator>;

enum class Form { Span, Clock, Tomorrow };

// A clock time as read: an open hour (1 to 12 without am or pm) takes the next time the
// clock shows it; an explicit one is the same hour today or tomorrow.
struct Clock {
    int hour = 0;
    int minute = 0;
    bool explicitHour = false;
    bool tomorrow = false;
};

std::string group(const Match& match, std::size_t index) {
    return match[index].matched ? match[index].str() : std::string();
}

std::int64_t floorSeconds(std::int64_t milliseconds) {
    return milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0);
}

// The instant of now's local date plus days, at hour:minute:00 (hour may run past 23).
std::optional<std::int64_t> localAt(std::int64_t now, int days, int hour, int minute) {
    auto fields = localTime(floorSeconds(now));
    if (!fields) return std::nullopt;
    fields->tm_mday += days;
    fields->tm_hour = hour;
    fields->tm_min = minute;
    fields->tm_sec = 0;
    const auto seconds = fromLocalTime(*fields);
    if (!seconds) return std::nullopt;
    return *seconds * 1000;
}

std::optional<std::int64_t> spanDue(const Match& match, std::int64_t now) {
    if (match[5].matched) return now + 30 * kMinute;
    const int count = parseCount(group(match, 1));
    const bool half = match[2].matched || match[4].matched;
    if (count < 0 || (match[2].matched && match[4].matched)) return std::nullopt;
    const std::string unit = asciiLower(group(match, 3));
    const std::int64_t unitMs = unit == "minute" ? kMinute
                                : unit == "hour" ? 60 * kMinute
                                                 : 1440 * kMinute;
    const std::int64_t span = count * unitMs + (half ? unitMs / 2 : 0);
    if (span == 0) return std::nullopt;
    return now + span;
}

std::optional<Clock> readClock(const Match& match) {
    Clock clock;
    clock.hour = parseCount(group(match, 2));
    clock.minute = match[3].matched   ? std::stoi(group(match, 3))
                   : match[4].matched ? minuteFromWords(group(match, 4))
                                      : 0;
    std::string suffix = asciiLower(group(match, 5));
    std::erase(suffix, '.');
    clock.tomorrow = match[1].matched || match[6].matched;
    if (clock.hour < 0 || clock.minute < 0 || clock.minute > 59 || clock.hour > 23) {
        return std::nullopt;
    }
    clock.explicitHour = clock.hour == 0 || clock.hour > 12;
    if (suffix == "am" || suffix == "pm") {
        if (clock.hour < 1 || clock.hour > 12) return std::nullopt;
        if (suffix == "pm" && clock.hour < 12) clock.hour += 12;
        if (suffix == "am" && clock.hour == 12) clock.hour = 0;
        clock.explicitHour = true;
    }
    return clock;
}

// "at 8 in the morning", "at 7 tonight": the part of the day settles an open hour, and must
// agree with an explicit one.
bool applyDayPart(Clock& clock, DayPart part) {
    int& hour = clock.hour;
    if (clock.explicitHour) {
        switch (part) {
            case DayPart::Morning: return hour < 12;
            case DayPart::Afternoon:
            case DayPart::Evening: return hour >= 12;
            case DayPart::Night: return hour >= 17 || hour < 5;
        }
    }
    if (part == DayPart::Morning || part == DayPart::Night) {
        if (hour == 12) hour = 0;
    }
    if (part == DayPart::Afternoon || part == DayPart::Evening) {
        if (hour < 12) hour += 12;
    }
    if (part == DayPart::Night && hour >= 5 && hour < 12) hour += 12;
    clock.explicitHour = true;
    return true;
}

std::optional<std::int64_t> clockDue(const Clock& clock, std::int64_t now) {
    if (clock.tomorrow) return localAt(now, 1, clock.hour, clock.minute);
    auto due = localAt(now, 0, clock.hour, clock.minute);
    if (!due || *due > now) return due;
    if (clock.explicitHour) return localAt(now, 1, clock.hour, clock.minute);
    due = localAt(now, 0, clock.hour + 12, clock.minute);
    if (!due || *due > now) return due;
    return localAt(now, 0, clock.hour + 24, clock.minute);
}

struct LocalDay {
    int year = 0;
    int yearDay = 0;
    int weekday = 0;
    bool operator==(const LocalDay&) const = default;
};

std::optional<LocalDay> localDay(std::optional<std::int64_t> instant) {
    if (!instant) return std::nullopt;
    const auto fields = localTime(floorSeconds(*instant));
    if (!fields) return std::nullopt;
    return LocalDay{fields->tm_year, fields->tm_yday, fields->tm_wday};
}

// Whether the due time falls on the day the sentence's other words name.
bool agreesWithDayWords(std::int64_t due, std::int64_t now, const TimeWords& words) {
    const auto day = localDay(due);
    if (!day) return false;
    if (words.tomorrow && day != localDay(localAt(now, 1, 12, 0))) return false;
    if (words.today && day != localDay(now)) return false;
    if (words.weekday && day->weekday != *words.weekday) return false;
    return true;
}

// The reminder's text once the time words are out: tidied, without a leading "to", "that" or
// "about" or a trailing "to" or "that", and without spaces, commas and full stops at the ends.
std::string tidyReminder(const std::string& joined) {
    std::string text = tidyText(joined);
    text = std::regex_replace(text, regexCache(kLeadingWord), "",
                              std::regex_constants::format_first_only);
    text = std::regex_replace(text, regexCache(kTrailingWord), "",
                              std::regex_constants::format_first_only);
    constexpr std::string_view kEnds = " ,.";
    const auto first = text.find_first_not_of(kEnds);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(kEnds) - first + 1);
}

// The text with each stretch replaced by a space, then tidied as a reminder's text.
std::string without(std::string_view text, std::vector<TextSpan> spans) {
    std::sort(spans.begin(), spans.end(),
              [](const TextSpan& a, const TextSpan& b) { return a.start < b.start; });
    std::string joined;
    std::size_t at = 0;
    for (const auto& span : spans) {
        if (span.start < at) continue;  // "tonight" is both a day and a part of it
        joined += text.substr(at, span.start - at);
        joined += ' ';
        at = span.start + span.length;
    }
    joined += text.substr(at);
    return tidyReminder(joined);
}

}  // namespace

int parseCount(std::string_view word) {
    if (!word.empty() &&
        std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (word.size() > 4) return -1;
        int value = 0;
        for (const char c : word) value = value * 10 + (c - '0');
        return value;
    }
    const std::string lower = asciiLower(word);
    for (const auto& [name, value] : numberWords) {
        if (name == lower) return value;
    }
    return -1;
}

std::optional<When> readWhen(std::string_view phrase, std::int64_t now) {
    // A sentence is at most this long; nothing longer may reach the recursive matcher.
    phrase = cutOnCharacter(phrase, kMaxSentenceBytes);
    Match match;
    Form form = Form::Span;
    if (std::regex_search(phrase.begin(), phrase.end(), match, regexCache(kSpan))) {
        form = Form::Span;
    } else if (std::regex_search(phrase.begin(), phrase.end(), match, regexCache(kClock))) {
        form = Form::Clock;
    } else if (std::regex_search(phrase.begin(), phrase.end(), match, regexCache(kTomorrow))) {
        form = Form::Tomorrow;
    } else {
        return std::nullopt;
    }
    const auto start = static_cast<std::size_t>(match.position(0));
    const auto length = static_cast<std::size_t>(match.length(0));
    // "at 7 30", "in an hour and 20 minutes": a time that goes on past what was read.
    if (numberFollows(phrase.substr(start + length))) return std::nullopt;
    const std::string rest = without(phrase, {{start, length}});

    // Time words left in the rest either settle the time, agree with it, or make it unusable.
    const TimeWords words = findTimeWords(rest);
    std::vector<TextSpan> used;
    std::optional<std::int64_t> due;
    if (form == Form::Span) {
        due = spanDue(match, now);
    } else if (form == Form::Clock) {
        auto clock = readClock(match);
        if (!clock) return std::nullopt;
        if (words.tomorrow) clock->tomorrow = true;
        if (words.dayPart && !applyDayPart(*clock, *words.dayPart)) return std::nullopt;
        due = clockDue(*clock, now);
    } else {
        if (words.dayPart && *words.dayPart != DayPart::Morning) return std::nullopt;
        due = localAt(now, 1, 9, 0);
    }
    if (!due || !agreesWithDayWords(*due, now, words)) return std::nullopt;
    // A span uses none of them: they stay in the text as the user wrote them.
    if (form != Form::Span) {
        for (const auto& span : {words.tomorrow, words.today, words.dayPartWords}) {
            if (span) used.push_back(*span);
        }
    }
    std::string text = used.empty() ? rest : without(rest, used);
    if (text.empty()) return std::nullopt;
    return When{*due, std::move(text)};
}

std::string formatWhen(std::int64_t instant, std::int64_t now) {
    const auto when = localTime(floorSeconds(instant));
    const auto today = localTime(floorSeconds(now));
    if (!when || !today) return {};
    // Written by hand, not with strftime: the desktop may have set the process's locale, and the
    // companion speaks English whatever it is.
    std::string words;
    if (when->tm_yday != today->tm_yday || when->tm_year != today->tm_year) {
        words += englishWeekday(when->tm_wday);
        words += ' ';
    }
    const auto twoDigits = [&](int value) {
        words += static_cast<char>('0' + value / 10 % 10);
        words += static_cast<char>('0' + value % 10);
    };
    twoDigits(when->tm_hour);
    words += ':';
    twoDigits(when->tm_min);
    return words;
}

}  // namespace qm
