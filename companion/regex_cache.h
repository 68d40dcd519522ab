// The companion's compiled patterns: each fixed pattern text is compiled once per process
// (ECMAScript, case-insensitive) and kept. No lock: used only under the bridge's lock.
#pragma once

#include <regex>
#include <string_view>

namespace qm {

const std::regex& regexCache(std::string_view pattern);

}  // namespace qm
