#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/tidy_text.h"
#include "companion/understand.h"
#include "companion/when.h"
#include "tests/fuzz/fuzz_input.h"

// Any typed bytes give an intent; nothing the user did not type comes back longer than the cut.
// The sentence is bytes, or built from pieces (a lead such as "remind me " and a text of any
// length up to 1 MiB); a reminder phrase of any length is also read on its own.
namespace {

constexpr std::string_view kLeads[] = {"",           "remind me ", "remember, ", "note: ",
                                       "where's my ", "what do you know about ", "remind me at "};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr std::int64_t kNow = 1'781'116'200'000;  // a June afternoon in 2026
    qm::fuzz::FuzzInput in(data, size);
    std::string typed;
    if ((in.byte() & 1) != 0) {
        typed = kLeads[in.byte() % std::size(kLeads)];
        typed += in.field();
        if (const auto when = qm::readWhen(in.field(), kNow)) {
            if (when->text.empty() || when->text.size() > qm::kMaxSentenceBytes) std::abort();
            if (qm::formatWhen(when->due, kNow).empty()) std::abort();
        }
    } else {
        typed = in.rest();
    }
    const qm::Intent intent = qm::understand(typed, kNow);
    if (intent.text.size() > qm::kMaxSentenceBytes) std::abort();
    switch (intent.kind) {
        case qm::IntentKind::Ask:
            if (intent.text != qm::tidyText(typed)) std::abort();
            break;
        case qm::IntentKind::SetReminder:
            if (intent.text.empty() || intent.due <= kNow) std::abort();
            break;
        case qm::IntentKind::Remember:
            if (intent.text.empty()) std::abort();
            break;
        default:
            break;
    }
    return 0;
}
