// The English words of times that a reminder sentence may hold besides the time its reading
// used: "tomorrow", "today", weekdays, parts of the day, minutes after an hour. Found by
// scanning words, without regular expressions.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qm {

// A stretch of a text, in bytes.
struct TextSpan {
    std::size_t start = 0;
    std::size_t length = 0;
};

enum class DayPart { Morning, Afternoon, Evening, Night };

struct TimeWords {
    // "tomorrow" ("tomorrow's" is no time word), with a leading "for"
    std::optional<TextSpan> tomorrow;
    std::optional<TextSpan> today;  // "today" or "tonight" (which also sets dayPart), likewise
    std::optional<int> weekday;        // 0 = Sunday, as the C library counts
    std::optional<DayPart> dayPart;
    std::optional<TextSpan> dayPartWords;  // with a leading "in the", "this" or "at"
};

// The first of each kind of time word in text, any case.
TimeWords findTimeWords(std::string_view text);

// Whether what follows a time goes on with a number ("at 7 30", "in an hour and 20 minutes"):
// a time the reading would have cut short.
bool numberFollows(std::string_view rest);

// Minutes said in words after an hour ("thirty", "forty-five", "oh five"); -1 if not such words.
int minuteFromWords(std::string_view words);

// "Sunday" to "Saturday" for 0 to 6, whatever the process's locale; empty otherwise.
std::string_view englishWeekday(int weekday);

}  // namespace qm
