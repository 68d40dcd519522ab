// The companion: typed sentences in, replies out, with its book kept in its own bead.
// No lock of its own: every call, and any use of the pattern cache, must hold the bridge's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "companion/book.h"
#include "state/bead.h"

namespace qm {

struct CompanionReply {
    std::string say;        // shown and spoken; may be empty
    std::string ask;        // when not empty: hand this question to the remote assistant instead
    bool protect = false;   // the page should bring the tunnel up
    bool quiet = false;     // the page shows and says nothing
    bool keepOpen = false;  // say already ends with the keep-open sentence
};

struct CompanionCounts {
    std::size_t notes = 0;
    std::size_t reminders = 0;
};

// Stack a thread needs to call into the Companion, with a wide margin: the standard library's
// regular expressions recurse once per character of the (at most 1200-byte) sentence.
inline constexpr std::size_t kCompanionStackBytes = std::size_t{8} << 20;

class Companion {
public:
    explicit Companion(Bead& bead) : bead_(bead) {}

    // One typed sentence (UTF-8), now in milliseconds since 1970-01-01 UTC. Throws only when
    // storing the book fails; the stored book is then unchanged.
    CompanionReply handle(std::string_view typed, std::int64_t now, bool tunnelUp);
    CompanionCounts counts() const;
    // Wipes the bead and shreds its file.
    void forget();
    // "Reminder: <text>" for every reminder due at or before now, earliest first; each is
    // handed out once. Throws when storing fails, and the reminders then stay in the book.
    std::vector<std::string> takeDue(std::int64_t now);

    // The book as stored; storing writes it whole, or on failure leaves the stored one.
    Book load() const;
    void store(const Book& book);

private:
    Bead& bead_;
};

}  // namespace qm
