// toml++ 3.3 asks whether some characters beyond ASCII are spaces where its own table has no
// answer (U+00A1 to U+0499, most of U+2D6E to U+3167, U+FB56 to U+FEFE), which is undefined
// behaviour; it asks only outside strings and comments (where TOML allows no such character
// anyway; a quote after a bare word opens no string for it) and right after a backslash in a """
// string. The configuration is looked at first.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qm::server {

// The line (from 1) of the first character beyond ASCII that toml++ would ask that of, if any.
std::optional<std::size_t> lineOfMisplacedCharacter(std::string_view text);

}  // namespace qm::server
