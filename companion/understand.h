// What a typed sentence asks of the companion, by a fixed list of English patterns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "keys/secret_text.h"

namespace qm {

enum class IntentKind {
    Remember,
    Recall,
    SetReminder,
    NeedTime,
    ListReminders,
    CancelReminders,
    ForgetAll,
    AskProtected,
    Protect,
    Quiet,
    Ask,
    NotesQuestion,
};

struct Intent {
    IntentKind kind = IntentKind::Ask;
    SecretText text;         // the note, reminder text, recall query or question; else empty
    bool topicForm = false;  // Recall: "what do you know about ..." rather than "where is ..."
                             // NotesQuestion: text is the topic asked about, or empty for all
    std::int64_t due = 0;    // SetReminder: milliseconds since 1970-01-01 UTC
};

// Never fails: a sentence that fits no pattern is a question for the remote assistant.
// Uses the pattern cache, so only under the bridge's lock.
Intent understand(std::string_view typed, std::int64_t now);

}  // namespace qm
