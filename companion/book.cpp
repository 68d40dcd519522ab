#include "companion/book.h"

#include <charconv>
#include <limits>
#include <optional>

#include "base/tidy_text.h"

namespace qm {
namespace {

constexpr std::string_view kMagic = "qm-companion 1";

// The white space that separates a record's fields, as the C library counts it.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view skipSpace(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    return text;
}

// A signed decimal after optional white space; moves text past it. Out of range is unreadable.
template <class Integer>
std::optional<Integer> readInteger(std::string_view& text) {
    text = skipSpace(text);
    std::string_view digits = text;
    if (digits.size() > 1 && digits[0] == '+' && digits[1] >= '0' && digits[1] <= '9') {
        digits.remove_prefix(1);
    }
    Integer value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// A record's text: one separating character skipped, the rest of the line, never empty.
std::optional<std::string_view> readText(std::string_view rest) {
    if (rest.size() < 2) return std::nullopt;
    return rest.substr(1);
}

void appendLineText(SecretText& out, std::string_view text) {
    for (const char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
}

std::optional<Book> readRecords(std::string_view text) {
    const auto firstEnd = text.find('\n');
    if (text.substr(0, firstEnd) != kMagic || firstEnd == std::string_view::npos) {
        return std::nullopt;
    }
    text.remove_prefix(firstEnd + 1);
    Book book;
    std::int32_t next = 1;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

        line = skipSpace(line);
        if (line.empty()) continue;
        std::size_t wordEnd = 0;
        while (wordEnd < line.size() && !isSpace(line[wordEnd])) ++wordEnd;
        const std::string_view word = line.substr(0, wordEnd);
        std::string_view rest = line.substr(wordEnd);

        if (word == "next") {
            next = readInteger<std::int32_t>(rest).value_or(0);
        } else if (word == "note") {
            const auto time = readInteger<std::int64_t>(rest);
            const auto noteText = readText(rest);
            if (!time || !noteText) return std::nullopt;
            book.notes.push_back(Note{*time, std::string(*noteText)});
        } else if (word == "reminder") {
            const auto number = readInteger<std::int32_t>(rest);
            const auto due = number ? readInteger<std::int64_t>(rest) : std::nullopt;
            const auto reminderText = readText(rest);
            if (!due || !reminderText) return std::nullopt;
            book.reminders.push_back(Reminder{*number, *due, std::string(*reminderText)});
        } else {
            return std::nullopt;
        }
    }
    book.next = next < 1 ? 1 : next;
    return book;
}

}  // namespace

void Book::addNote(std::string_view text, std::int64_t now) {
    notes.push_back(Note{now, std::string(cutOnCharacter(text, kMaxNoteBytes))});
    if (notes.size() > kMaxNotes) {
        notes.erase(notes.begin(), notes.end() - static_cast<std::ptrdiff_t>(kMaxNotes));
    }
}

Reminder Book::addReminder(std::int64_t due, std::string_view text) {
    reminders.push_back(Reminder{next, due, std::string(cutOnCharacter(text, kMaxNoteBytes))});
    Reminder added = reminders.back();
    if (reminders.size() > kMaxReminders) {
        reminders.erase(reminders.begin(),
                        reminders.end() - static_cast<std::ptrdiff_t>(kMaxReminders));
    }
    next = next < kLastReminderNumber ? next + 1 : 1;
    return added;
}

Book parseBook(std::string_view text) noexcept {
    try {
        if (auto book = readRecords(text)) return std::move(*book);
    } catch (...) {
        // Out of memory reads as an unreadable book, like any other failure here.
    }
    return Book{};
}

SecretText writeBook(const Book& book) {
    std::size_t length = kMagic.size() + 20;
    for (const auto& note : book.notes) length += note.text.size() + 30;
    for (const auto& reminder : book.reminders) length += reminder.text.size() + 45;
    SecretText out;
    out.reserve(length);
    out += kMagic;
    out += "\nnext ";
    out += std::to_string(book.next);
    out += '\n';
    for (const auto& note : book.notes) {
        out += "note ";
        out += std::to_string(note.time);
        out += ' ';
        appendLineText(out, note.text);
        out += '\n';
    }
    for (const auto& reminder : book.reminders) {
        out += "reminder ";
        out += std::to_string(reminder.number);
        out += ' ';
        out += std::to_string(reminder.due);
        out += ' ';
        appendLineText(out, reminder.text);
        out += '\n';
    }
    return out;
}

}  // namespace qm
