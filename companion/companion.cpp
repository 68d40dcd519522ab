#include "companion/companion.h"

#include <algorithm>

#include "companion/recall.h"
#include "base/tidy_text.h"
#include "companion/understand.h"
#include "companion/when.h"
#include "keys/wipe.h"

namespace qm {
namespace {

const std::string kBookKey = "book";

enum class StoreAction { None, Save, Wipe };

CompanionReply saying(std::string say) {
    CompanionReply reply;
    reply.say = std::move(say);
    return reply;
}

// The reminder that comes next: earliest due, the first in list order among equals.
const Reminder& nextReminder(const Book& book) {
    return *std::min_element(book.reminders.begin(), book.reminders.end(),
                             [](const Reminder& a, const Reminder& b) { return a.due < b.due; });
}

// Every note's count and the last one, for a question about the notes with no topic.
CompanionReply notesSummary(const Book& book) {
    return saying("Notes kept: " + std::to_string(book.notes.size()) +
                  ". The last one: " + book.notes.back().text);
}

CompanionReply recallReply(const Book& book, const Intent& intent, std::string_view typed) {
    if (const Note* note = recall(book, intent.text)) return saying("You told me: " + note->text);
    if (!intent.topicForm) {
        CompanionReply reply;
        reply.ask = tidyText(typed);
        return reply;
    }
    if (!keywords(intent.text).empty()) return saying("You haven't told me anything about that.");
    if (book.notes.empty()) return saying("You haven't told me anything yet.");
    return notesSummary(book);
}

// A question about the notes themselves: answered from the book whatever it holds.
CompanionReply notesReply(const Book& book, const Intent& intent) {
    if (book.notes.empty()) return saying("I have no notes yet.");
    if (keywords(intent.text).empty()) return notesSummary(book);
    if (const Note* note = recall(book, intent.text)) return saying("You told me: " + note->text);
    return saying("You haven't told me anything about that.");
}

}  // namespace

Book Companion::load() const {
    auto text = bead_.get(kBookKey);
    if (!text) return Book{};
    return parseBook(*text);
}

void Companion::store(const Book& book) {
    const SecretText text = writeBook(book);
    // On failure the bead keeps the book from before: reading the file back could meet the
    // same fault, and an empty book would then be saved over every note at the next change.
    bead_.setOrUndo(kBookKey, text);
}

CompanionCounts Companion::counts() const {
    const Book book = load();
    return {book.notes.size(), book.reminders.size()};
}

void Companion::forget() { bead_.wipe(); }

CompanionReply Companion::handle(std::string_view typed, std::int64_t now, bool tunnelUp) {
    Book book = load();
    Intent intent = understand(typed, now);
    CompanionReply reply;
    StoreAction action = StoreAction::None;

    switch (intent.kind) {
        case IntentKind::Remember:
            book.addNote(intent.text, now);
            reply = saying("I'll remember that.");
            action = StoreAction::Save;
            break;
        case IntentKind::Recall:
            reply = recallReply(book, intent, typed);
            break;
        case IntentKind::NotesQuestion:
            reply = notesReply(book, intent);
            break;
        case IntentKind::SetReminder: {
            const Reminder added = book.addReminder(intent.due, intent.text);
            reply = saying("I'll remind you at " + formatWhen(added.due, now) + ".");
            reply.keepOpen = true;
            action = StoreAction::Save;
            break;
        }
        case IntentKind::NeedTime:
            reply = saying("When? Say it again with a time, like in twenty minutes, or at five.");
            break;
        case IntentKind::ListReminders:
            if (book.reminders.empty()) {
                reply = saying("You have no reminders.");
            } else {
                const Reminder& next = nextReminder(book);
                reply = saying("Reminders waiting: " + std::to_string(book.reminders.size()) +
                               ". The next is at " + formatWhen(next.due, now) + ": " + next.text);
            }
            break;
        case IntentKind::CancelReminders:
            book.reminders.clear();
            reply = saying("Your reminders are cancelled.");
            action = StoreAction::Save;
            break;
        case IntentKind::ForgetAll:
            reply = saying("Done. I've deleted everything you told me.");
            action = StoreAction::Wipe;
            break;
        case IntentKind::AskProtected:
            reply = saying(tunnelUp ? "Yes. The tunnel is on." : "No. The tunnel is off.");
            break;
        case IntentKind::Protect:
            reply = saying(tunnelUp ? "The tunnel is already on." : "Turning the tunnel on.");
            reply.protect = !tunnelUp;
            break;
        case IntentKind::Quiet:
            reply.quiet = true;
            break;
        case IntentKind::Ask:
            reply.ask = intent.text;
            break;
    }

    if (reply.keepOpen) reply.say += " Keep this open, or I cannot speak up.";
    if (action == StoreAction::Save) store(book);
    if (action == StoreAction::Wipe) forget();
    return reply;
}

std::vector<std::string> Companion::takeDue(std::int64_t now) {
    Book book = load();
    std::vector<Reminder> due;
    std::vector<Reminder> waiting;
    for (const auto& reminder : book.reminders) {
        (reminder.due <= now ? due : waiting).push_back(reminder);
    }
    if (due.empty()) return {};
    book.reminders = std::move(waiting);
    std::stable_sort(due.begin(), due.end(),
                     [](const Reminder& a, const Reminder& b) { return a.due < b.due; });
    std::vector<std::string> lines;
    lines.reserve(due.size());
    for (const auto& reminder : due) lines.push_back("Reminder: " + reminder.text);
    store(book);
    return lines;
}

}  // namespace qm
