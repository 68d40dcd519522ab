#include "companion/regex_cache.h"

#include <map>
#include <stdexcept>
#include <string>

namespace qm {

const std::regex& regexCache(std::string_view pattern) {
    // Never destroyed, so a detached thread still running at exit finds it whole.
    static auto* const table = new std::map<std::string, std::regex, std::less<>>();
    auto found = table->find(pattern);
    if (found == table->end()) {
        // Only the companion's fixed patterns belong here; anything more is a mistake that
        // would otherwise grow the table for the life of the process.
        if (table->size() >= kMaxCachedPatterns) {
            throw std::logic_error("more patterns than the companion has");
        }
        found = table
                    ->emplace(std::string(pattern),
                              std::regex(pattern.begin(), pattern.end(),
                                         std::regex::ECMAScript | std::regex::icase))
                    .first;
    }
    return found->second;
}

}  // namespace qm
