#include "companion/understand.h"

#include <array>
#include <regex>

#include "companion/regex_cache.h"
#include "base/tidy_text.h"
#include "companion/when.h"

namespace qm {
namespace {

// What a pattern's match gives the intent besides its kind.
enum class Take { Nothing, ReminderPhrase, TypedTail, Topic, WholeSentence };

struct Pattern {
    std::string_view text;
    IntentKind kind;
    Take take;
};

// What may stand between a lead word such as "remember" and what follows it: a space, or the
// usual punctuation ("Remember, ...", "Note: ...", "Remember - ...", "Note\u2014..."). A hyphen
// needs a space beside it, so that "note-taking" is not a note. Written out in both patterns.
#define QM_AFTER_LEAD_WORD \
    "(?: ?[,:;]+ ?| -+ ?|-+ | ?(?:\xE2\x80\x93|\xE2\x80\x94) ?| )"

// Tried in this order, each against the whole lower-cased sentence; the first match decides.
constexpr std::array<Pattern, 11> kPatterns = {{
    {"(?:please )?(?:forget|delete|erase|wipe) (?:everything|all of it|it all|all you know|"
     "everything you know)(?: about me)?",
     IntentKind::ForgetAll, Take::Nothing},
    {"stop|be quiet|quiet|never ?mind|cancel|hush|that's all", IntentKind::Quiet, Take::Nothing},
    {"am i (?:protected|safe)|is (?:the )?(?:vpn|protection|tunnel) on", IntentKind::AskProtected,
     Take::Nothing},
    {"(?:please )?(?:protect me|protect (?:this|my) (?:computer|pc|mac|laptop)|turn (?:on "
     "(?:the )?(?:vpn|protection|tunnel)|(?:the )?(?:vpn|protection|tunnel) on))",
     IntentKind::Protect, Take::Nothing},
    {"what are my reminders|what reminders do i have|list my reminders|my reminders",
     IntentKind::ListReminders, Take::Nothing},
    {"(?:cancel|delete|forget|clear) (?:all )?(?:my |the )?reminders", IntentKind::CancelReminders,
     Take::Nothing},
    {"(?:please,? )?remind me" QM_AFTER_LEAD_WORD "(.+)", IntentKind::SetReminder,
     Take::ReminderPhrase},
    {"(?:please,? )?(?:remember|note|make a note|keep in mind|don't forget)(?: that)?"
     QM_AFTER_LEAD_WORD "(.+)",
     IntentKind::Remember, Take::TypedTail},
    {"what (?:do you (?:know|remember)|did i (?:tell you|say))(?: about)? ?(.*)",
     IntentKind::Recall, Take::Topic},
    // A question about the notes themselves is answered from them and never handed on: without
    // this, "what is my note" would reach the assistant whenever no note holds the word "note".
    {"(?:(?:what|which) (?:is|are|were|was) my|what's my|(?:list|show|read|tell)(?: me)?(?: all)? my|"
     "my|all my|what(?: other)?) notes?(?: (?:about|on|for) (.+))?|what notes (?:do|did) (?:i|you) "
     "(?:have|keep|make|take)|what notes have (?:i|you) (?:got|made|kept|taken)|what (?:have i|did i) "
     "(?:told|tell) you|what have i (?:said|noted)|what do you (?:have|keep) (?:on|about) me",
     IntentKind::NotesQuestion, Take::Topic},
    {"(?:where (?:is|are|did i (?:put|leave))|where's|when is|when's|when are|what is my|what's my|"
     "what are my|who is my|who's my) .+",
     IntentKind::Recall, Take::WholeSentence},
}};
#undef QM_AFTER_LEAD_WORD

std::string trimSpaces(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

}  // namespace

Intent understand(std::string_view typed, std::int64_t now) {
    // The cut to 1200 bytes comes first: matching recurses about once per byte.
    std::string sentence = straightenApostrophes(tidyText(typed));
    constexpr std::string_view kFinal = ".!? ";
    while (!sentence.empty() && kFinal.find(sentence.back()) != std::string_view::npos) {
        sentence.pop_back();
    }
    const std::string low = asciiLower(sentence);

    std::smatch match;
    for (const auto& pattern : kPatterns) {
        if (!std::regex_match(low, match, regexCache(pattern.text))) continue;
        // The captured tail runs to the end, so the typed form's same tail keeps its capitals.
        const auto typedTail = [&] {
            return sentence.substr(sentence.size() - static_cast<std::size_t>(match.length(1)));
        };
        Intent intent;
        intent.kind = pattern.kind;
        switch (pattern.take) {
            case Take::ReminderPhrase:
                if (auto when = readWhen(typedTail(), now)) {
                    intent.text = std::move(when->text);
                    intent.due = when->due;
                } else {
                    intent.kind = IntentKind::NeedTime;
                }
                break;
            case Take::TypedTail:
                intent.text = typedTail();
                break;
            case Take::Topic:
                intent.text = trimSpaces(match.str(1));
                intent.topicForm = pattern.kind == IntentKind::Recall;
                break;
            case Take::WholeSentence:
                intent.text = low;
                break;
            case Take::Nothing:
                break;
        }
        return intent;
    }
    return Intent{IntentKind::Ask, tidyText(typed), false, 0};
}

}  // namespace qm
