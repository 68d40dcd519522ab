// What `wg show INTERFACE latest-handshakes` says: each peer's public key and the second of its
// latest handshake as WireGuard counts time (0 when it has shaken hands with no one yet).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qm::server {

using Handshakes = std::unordered_map<std::string, std::int64_t>;

// The longest reading taken in: a line of at most 44 + 1 + 20 + 1 bytes for each of the 65,000
// peers a tunnel server may hold, with room to spare.
inline constexpr std::size_t kMaxHandshakesBytes = std::size_t{8} << 20;

// Reads wg's lines ("KEY\tSECONDS\n"); nothing when a line is not one of those, or the text is
// longer than a reading can be, so that a garbled or cut reading is never half believed.
std::optional<Handshakes> readHandshakes(std::string_view text);

}  // namespace qm::server
