// What an operator may say of an account when making it: a label (whose it is, for their own
// list) and its last day. Both are the operator's typed text, printed back to a terminal by
// "account list", so both are bounded and checked before they are stored.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::server {

inline constexpr std::size_t kMaxLabelBytes = 100;

struct AccountDetails {
    std::string label;    // empty: none
    std::string expires;  // "%Y-%m-%d", the last UTC day it may be used; empty: never
};

// Why a label cannot be stored, as a sentence; nothing when it can. A label is 1 to 100 bytes of
// UTF-8 with no control character (no tab or newline either), no invisible format character
// (zero-width ones, direction overrides) and no space at either end.
std::optional<std::string> labelProblem(std::string_view label);

// Why a last day cannot be stored: it must be a real date as YYYY-MM-DD, not before today.
std::optional<std::string> expiryProblem(std::string_view date, std::string_view today);

// A stored text as it may be printed to a terminal: anything a label could not hold (a store
// shared with another program, edited by hand) is shown as '?'.
std::string printableLabel(std::string_view stored);

}  // namespace qm::server
