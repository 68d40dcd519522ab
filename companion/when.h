// Times in reminder sentences: spans from now, clock times and "tomorrow", read into due
// instants and shown back in words. Instants are milliseconds since 1970-01-01 UTC.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

struct NumberWord {
    std::string_view word;
    int value;
};
extern const std::array<NumberWord, 22> numberWords;

// Up to four ASCII digits, or a number word in any case; -1 otherwise.
int parseCount(std::string_view word);

struct When {
    std::int64_t due = 0;
    std::string text;  // the phrase with the time cut out: what to remind of, never empty
};

// phrase: what follows "remind me ", in the case typed. Nothing when no usable time is found or
// nothing is left to remind of. Uses the pattern cache, so only under the bridge's lock.
std::optional<When> readWhen(std::string_view phrase, std::int64_t now);

// "17:05" on now's local day, "Tuesday 09:00" on any other.
std::string formatWhen(std::int64_t instant, std::int64_t now);

}  // namespace qm
