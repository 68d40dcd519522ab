// The companion's compiled patterns: each fixed pattern text is compiled once per process
// (ECMAScript, case-insensitive) and kept. No lock: used only under the bridge's lock.
// The texts matched against them must be bounded first (a sentence is at most 1200 bytes): the
// standard library's matcher recurses about once per character.
#pragma once

#include <cstddef>
#include <regex>
#include <string_view>

namespace qm {

// Eleven patterns for sentences and five for times.
inline constexpr std::size_t kMaxCachedPatterns = 16;

const std::regex& regexCache(std::string_view pattern);

}  // namespace qm
