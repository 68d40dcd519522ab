#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "companion/tidy_text.h"
#include "companion/understand.h"

// Any typed bytes give an intent; nothing the user did not type comes back longer than the cut.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view typed(reinterpret_cast<const char*>(data), size);
    constexpr std::int64_t kNow = 1'781'116'200'000;  // a June afternoon in 2026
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
