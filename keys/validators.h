// Whether a text from the service, the tunnel's server or the user may be used at all.
// Each answers false for any text holding a line feed or carriage return, so that no accepted
// value can add a line to a configuration text, and for any text longer than the longest value
// it can accept: the standard library's matcher recurses once per character, so an unbounded
// text from outside would run the thread out of stack.
#pragma once

#include <cstddef>
#include <regex>
#include <string_view>

namespace qm {

// The longest text each validator can accept, in bytes. An endpoint is a host name of at most
// 253 bytes, a colon and a port of at most five digits.
inline constexpr std::size_t kWireGuardKeyBytes = 44;
inline constexpr std::size_t kMaxTunnelAddressBytes = 16;  // 10.66.999.999/32
inline constexpr std::size_t kMaxIPv4AddressBytes = 15;    // 999.999.999.999
inline constexpr std::size_t kMaxHostNameBytes = 253;
inline constexpr std::size_t kMaxEndpointBytes = kMaxHostNameBytes + 1 + 5;
inline constexpr std::size_t kAccountKeyBytes = 64;
inline constexpr std::size_t kMaxExitIdBytes = 16;

// The longest text any validator looks at; longer texts are refused before matching.
inline constexpr std::size_t kMaxValidatedBytes = kMaxEndpointBytes;

// False for a text longer than maxBytes or holding a line break; else whether the pattern
// matches the whole text.
bool matchesPattern(std::string_view text, const std::regex& pattern,
                    std::size_t maxBytes = kMaxValidatedBytes);

bool isWireGuardKey(std::string_view text);
bool isTunnelAddress(std::string_view text);
bool isIPv4Address(std::string_view text);
bool isEndpoint(std::string_view text);
bool isAccountKey(std::string_view text);
bool isExitId(std::string_view text);

}  // namespace qm
