#include "companion/recall.h"

#include <algorithm>

#include "base/tidy_text.h"

namespace qm {

const std::array<std::string_view, 49> stopWords = {
    "a",    "an",       "the",  "my",   "mine",  "me",   "i",     "you",  "your", "is",
    "are",  "was",      "were", "am",   "be",    "it",   "its",   "that", "this", "to",
    "of",   "in",       "on",   "at",   "for",   "and",  "or",    "do",   "did",  "does",
    "what", "where",    "when", "who",  "whose", "how",  "about", "put",  "left", "leave",
    "know", "remember", "tell", "told", "say",   "said", "have",  "has",  "with",
};

namespace {

bool isWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'' || c >= 0x80;
}

bool isStopWord(std::string_view word) {
    return std::find(stopWords.begin(), stopWords.end(), word) != stopWords.end();
}

void addKeyword(std::string_view word, std::set<std::string, std::less<>>& result) {
    if (word.size() > 2 && word.ends_with("'s")) word.remove_suffix(2);
    while (!word.empty() && word.front() == '\'') word.remove_prefix(1);
    while (!word.empty() && word.back() == '\'') word.remove_suffix(1);
    if (word.size() < 2 || isStopWord(word)) return;
    // The stop-word test comes first: a word that is one only without its s stays.
    if (word.size() >= 4 && word.back() == 's' && word[word.size() - 2] != 's') {
        word.remove_suffix(1);
    }
    result.emplace(word);
}

}  // namespace

std::set<std::string, std::less<>> keywords(std::string_view text) {
    std::string t = asciiLower(straightenApostrophes(text));
    t += ' ';
    std::set<std::string, std::less<>> result;
    std::size_t start = 0;
    for (std::size_t at = 0; at < t.size(); ++at) {
        if (isWordByte(static_cast<unsigned char>(t[at]))) continue;
        if (at > start) addKeyword(std::string_view(t).substr(start, at - start), result);
        start = at + 1;
    }
    return result;
}

const Note* recall(const Book& book, std::string_view query) {
    const auto wanted = keywords(query);
    if (wanted.empty()) return nullptr;
    const Note* best = nullptr;
    std::size_t bestCount = 0;
    for (const auto& note : book.notes) {
        const auto have = keywords(note.text);
        const auto shared = static_cast<std::size_t>(
            std::count_if(wanted.begin(), wanted.end(),
                          [&](const std::string& word) { return have.contains(word); }));
        if (shared > 0 && shared >= bestCount) {
            best = &note;
            bestCount = shared;
        }
    }
    return best;
}

}  // namespace qm
