#include "companion/time_words.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/tidy_text.h"
#include "companion/when.h"

namespace qm {
namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Minutes as said after an hour: "seven thirty", "seven forty-five", "seven oh five".
constexpr std::array<std::pair<std::string_view, int>, 23> kMinuteWords = {{
    {"one", 1},       {"two", 2},        {"three", 3},     {"four", 4},       {"five", 5},
    {"six", 6},       {"seven", 7},      {"eight", 8},     {"nine", 9},       {"ten", 10},
    {"eleven", 11},   {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},  {"fifteen", 15},
    {"sixteen", 16},  {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19},  {"twenty", 20},
    {"thirty", 30},   {"forty", 40},     {"fifty", 50},
}};

struct Word {
    TextSpan span;
    std::string lower;
};

bool isWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '\'' || static_cast<unsigned char>(c) >= 0x80;
}

std::vector<Word> wordsOf(std::string_view text) {
    std::vector<Word> words;
    for (std::size_t at = 0; at < text.size();) {
        if (!isWordByte(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && isWordByte(text[end])) ++end;
        words.push_back({{at, end - at}, asciiLower(text.substr(at, end - at))});
        at = end;
    }
    return words;
}

int minuteWordValue(std::string_view word) {
    for (const auto& [name, value] : kMinuteWords) {
        if (name == word) return value;
    }
    return -1;
}

bool isNumberLike(std::string_view word) {
    if (word == "a" || word == "an") return false;
    return parseCount(word) >= 0 || minuteWordValue(word) >= 0 || word == "half" ||
           word == "quarter";
}

std::optional<DayPart> dayPartOf(std::string_view word) {
    if (word == "morning") return DayPart::Morning;
    if (word == "afternoon") return DayPart::Afternoon;
    if (word == "evening") return DayPart::Evening;
    if (word == "night" || word == "tonight") return DayPart::Night;
    return std::nullopt;
}

TextSpan joined(TextSpan first, TextSpan last) {
    return {first.start, last.start + last.length - first.start};
}

// "in the morning", "this evening", "at night": the words that go with a part of the day.
TextSpan dayPartPhrase(const std::vector<Word>& words, std::size_t i) {
    if (i >= 2 && words[i - 2].lower == "in" && words[i - 1].lower == "the") {
        return joined(words[i - 2].span, words[i].span);
    }
    if (i >= 1 && (words[i - 1].lower == "this" || words[i - 1].lower == "at")) {
        return joined(words[i - 1].span, words[i].span);
    }
    return words[i].span;
}

// "for tomorrow": the word that ties a day to the rest goes with it.
TextSpan dayPhrase(const std::vector<Word>& words, std::size_t i) {
    if (i >= 1 && words[i - 1].lower == "for") return joined(words[i - 1].span, words[i].span);
    return words[i].span;
}

}  // namespace

TimeWords findTimeWords(std::string_view text) {
    TimeWords found;
    const auto words = wordsOf(text);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i].lower;
        if (word == "tomorrow" && !found.tomorrow) found.tomorrow = dayPhrase(words, i);
        if ((word == "today" || word == "tonight") && !found.today) found.today = dayPhrase(words, i);
        for (int day = 0; day < 7 && !found.weekday; ++day) {
            if (word == asciiLower(kWeekdays[static_cast<std::size_t>(day)])) found.weekday = day;
        }
        const auto part = dayPartOf(word);
        if (part && !found.dayPart) {
            found.dayPart = part;
            found.dayPartWords = dayPartPhrase(words, i);
        }
    }
    return found;
}

bool numberFollows(std::string_view rest) {
    if (rest.empty() || rest.front() != ' ') return false;
    const auto words = wordsOf(rest);
    if (words.empty() || words[0].span.start != rest.find_first_not_of(' ')) return false;
    if (isNumberLike(words[0].lower)) return true;
    return words[0].lower == "and" && words.size() > 1 &&
           (isNumberLike(words[1].lower) || words[1].lower == "a" || words[1].lower == "an");
}

int minuteFromWords(std::string_view text) {
    auto words = wordsOf(text);
    // "oh five": a leading "oh" (or "o") is kept only before a single digit's word.
    const bool oh = !words.empty() && (words[0].lower == "oh" || words[0].lower == "o");
    if (oh) words.erase(words.begin());
    if (words.empty() || words.size() > 2) return -1;
    const int first = minuteWordValue(words[0].lower);
    if (words.size() == 1) {
        if (first < 0 || (oh != (first < 10))) return -1;
        return first;
    }
    const int second = minuteWordValue(words[1].lower);
    if (oh || first < 20 || first % 10 != 0 || second < 1 || second > 9) return -1;
    return first + second;
}

std::string_view englishWeekday(int weekday) {
    if (weekday < 0 || weekday >= 7) return {};
    return kWeekdays[static_cast<std::size_t>(weekday)];
}

}  // namespace qm
