#include "companion/when.h"

#include <algorithm>
#include <regex>

#include "companion/local_time.h"
#include "companion/regex_cache.h"
#include "companion/tidy_text.h"

namespace qm {

const std::array<NumberWord, 22> numberWords = {{
    {"a", 1},       {"an", 1},      {"one", 1},     {"two", 2},         {"three", 3},
    {"four", 4},    {"five", 5},    {"six", 6},     {"seven", 7},       {"eight", 8},
    {"nine", 9},    {"ten", 10},    {"eleven", 11}, {"twelve", 12},     {"fifteen", 15},
    {"twenty", 20}, {"thirty", 30}, {"forty", 40},  {"forty-five", 45}, {"forty five", 45},
    {"sixty", 60},  {"ninety", 90},
}};

namespace {

constexpr std::string_view kSpan =
    R"(\bin (?:(\d{1,3}|a|an|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|)"
    R"(fifteen|twenty|thirty|forty|forty[- ]five|sixty|ninety) (minute|hour|day)s?|)"
    R"((half an hour))\b)";
constexpr std::string_view kClock =
    R"(\b(tomorrow )?at (\d{1,2}|one|two|three|four|five|six|seven|eight|nine|ten|eleven|)"
    R"(twelve)(?:[:.](\d{2}))? ?(a\.?m\.?|p\.?m\.?|o'clock)?( tomorrow)?(?![a-z0-9]))";
constexpr std::string_view kTomorrow = R"(\btomorrow\b)";
constexpr std::string_view kLeadingWord = "^(?:to|that|about) ";
constexpr std::string_view kTrailingWord = " (?:to|that)$";

constexpr std::int64_t kMinute = 60'000;

using Match = std::match_results<std::string_view::const_iterator>;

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
    if (match[3].matched) return now + 30 * kMinute;
    const int count = parseCount(group(match, 1));
    if (count < 0) return std::nullopt;
    const std::string unit = asciiLower(group(match, 2));
    const std::int64_t minutes = unit == "minute" ? count
                                 : unit == "hour" ? count * 60
                                                  : count * 1440;
    if (minutes == 0) return std::nullopt;
    return now + minutes * kMinute;
}

std::optional<std::int64_t> clockDue(const Match& match, std::int64_t now) {
    int hour = parseCount(group(match, 2));
    const int minute = match[3].matched ? std::stoi(group(match, 3)) : 0;
    std::string suffix = asciiLower(group(match, 4));
    std::erase(suffix, '.');
    const bool tomorrow = match[1].matched || match[5].matched;
    if (hour < 0 || minute > 59 || hour > 23) return std::nullopt;

    bool explicitHour = hour == 0 || hour > 12;
    if (suffix == "am" || suffix == "pm") {
        if (hour < 1 || hour > 12) return std::nullopt;
        if (suffix == "pm" && hour < 12) hour += 12;
        if (suffix == "am" && hour == 12) hour = 0;
        explicitHour = true;
    }

    if (tomorrow) return localAt(now, 1, hour, minute);
    auto due = localAt(now, 0, hour, minute);
    if (!due || *due > now) return due;
    if (explicitHour) return localAt(now, 1, hour, minute);
    due = localAt(now, 0, hour + 12, minute);
    if (!due || *due > now) return due;
    return localAt(now, 0, hour + 24, minute);
}

// What is left of the phrase once the time is taken out, or empty.
std::string cutOut(std::string_view phrase, std::size_t start, std::size_t length) {
    std::string joined(phrase.substr(0, start));
    joined += ' ';
    joined += phrase.substr(start + length);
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
    Match match;
    std::optional<std::int64_t> due;
    if (std::regex_search(phrase.begin(), phrase.end(), match, regexCache(kSpan))) {
        due = spanDue(match, now);
    } else if (std::regex_search(phrase.begin(), phrase.end(), match, regexCache(kClock))) {
        due = clockDue(match, now);
    } else if (std::regex_search(phrase.begin(), phrase.end(), match, regexCache(kTomorrow))) {
        due = localAt(now, 1, 9, 0);
    }
    if (!due) return std::nullopt;
    std::string text = cutOut(phrase, static_cast<std::size_t>(match.position(0)),
                              static_cast<std::size_t>(match.length(0)));
    if (text.empty()) return std::nullopt;
    return When{*due, std::move(text)};
}

std::string formatWhen(std::int64_t instant, std::int64_t now) {
    const auto when = localTime(floorSeconds(instant));
    const auto today = localTime(floorSeconds(now));
    if (!when || !today) return {};
    const bool sameDay = when->tm_yday == today->tm_yday && when->tm_year == today->tm_year;
    char buffer[64];
    const std::size_t length =
        std::strftime(buffer, sizeof buffer, sameDay ? "%H:%M" : "%A %H:%M", &*when);
    return std::string(buffer, length);
}

}  // namespace qm
