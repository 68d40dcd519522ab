// Finding a note again: the significant words of a question against those of every note.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>

#include "companion/book.h"

namespace qm {

// Words that never count as keywords.
extern const std::array<std::string_view, 49> stopWords;

// Lower-case words (letters beyond ASCII kept inside words), possessive 's and plural s taken
// off, stop words and one-letter words left out.
std::set<std::string, std::less<>> keywords(std::string_view text);

// The note sharing the most keywords with the query, the latest among equals; null when none
// shares any.
const Note* recall(const Book& book, std::string_view query);

}  // namespace qm
