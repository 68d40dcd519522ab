// Everything the companion knows: notes and reminders, and their one-line-per-record text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keys/secret_text.h"
#include "keys/wipe.h"

namespace qm {

inline constexpr std::size_t kMaxNoteBytes = 600;  // for a note's and a reminder's text alike
inline constexpr std::size_t kMaxNotes = 500;
inline constexpr std::size_t kMaxReminders = 100;
inline constexpr std::int32_t kLastReminderNumber = 2'000'000'000;

// What the user tells the companion is private: its texts are zeroed when they die.
struct Note {
    std::int64_t time = 0;  // milliseconds since 1970-01-01 UTC
    std::string text;
    ~Note() { wipe(text); }
};

struct Reminder {
    std::int32_t number = 0;
    std::int64_t due = 0;  // milliseconds since 1970-01-01 UTC
    std::string text;
    ~Reminder() { wipe(text); }
};

struct Book {
    std::vector<Note> notes;          // oldest first
    std::vector<Reminder> reminders;  // in the order added, not by due time
    std::int32_t next = 1;            // the number the next reminder gets

    // Keeps the newest 500 notes; the text is cut to 600 bytes on a character boundary.
    void addNote(std::string_view text, std::int64_t now);
    // Keeps the last 100 reminders added, whatever their due times; numbers wrap after 2e9.
    Reminder addReminder(std::int64_t due, std::string_view text);
};

// The text form, first line "qm-companion 1". Any record it cannot read gives the empty Book;
// limits are not applied here but by the adders.
Book parseBook(std::string_view text) noexcept;
SecretText writeBook(const Book& book);

}  // namespace qm
