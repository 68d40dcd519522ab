// Where quillmere-load may send requests at all. A load tool aimed at a real service is an
// attack on it, so the tool answers only to addresses that cannot be someone else's: this
// machine's loopback, and the documentation ranges that nobody routes (192.0.2.0/24,
// 198.51.100.0/24, 203.0.113.0/24, 2001:db8::/32), which the test namespaces give their links.
// A name could resolve anywhere, so only address literals are taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm::load {

// Nothing when the URL (http:// or https://, an address literal, an optional port and a path)
// may be a target; else a sentence that says why not. A documentation-range address counts only
// when it is this machine's own, or when the tool runs in a network namespace other than the
// machine's (one a test made): the machine's own network may use these ranges too.
std::optional<std::string> targetProblem(std::string_view url);

}  // namespace qm::load
