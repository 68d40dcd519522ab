#pragma once

#include <array>
#include <string_view>

namespace qm {

// SHA-1 of some bytes: only to name a certificate as Windows does (its thumbprint), never to
// vouch for anything.
std::array<unsigned char, 20> sha1(std::string_view bytes);

}  // namespace qm
