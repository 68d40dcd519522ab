#include "keys/validators.h"

namespace qm {
namespace {

// Compiled during static initialisation, before main and so before any thread; read-only after.
// "\d" is the ASCII digits only: the classic locale knows no others.
const std::regex kWireGuardKey("^[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=$");
const std::regex kTunnelAddress(R"(^10\.66\.\d{1,3}\.\d{1,3}/32$)");
const std::regex kIPv4Address(R"(^\d{1,3}(\.\d{1,3}){3}$)");
const std::regex kEndpoint(R"(^[A-Za-z0-9.-]+:\d{1,5}$)");
const std::regex kAccountKey("^[0-9a-f]{64}$");
const std::regex kExitId("^[a-z0-9-]{1,16}$");

}  // namespace

bool matchesPattern(std::string_view text, const std::regex& pattern, std::size_t maxBytes) {
    // The length comes first: nothing unbounded may reach the recursive matcher.
    if (text.size() > maxBytes || text.size() > kMaxValidatedBytes) return false;
    if (text.find_first_of("\r\n") != std::string_view::npos) return false;
    return std::regex_match(text.begin(), text.end(), pattern);
}

bool isWireGuardKey(std::string_view text) {
    return matchesPattern(text, kWireGuardKey, kWireGuardKeyBytes);
}
bool isTunnelAddress(std::string_view text) {
    return matchesPattern(text, kTunnelAddress, kMaxTunnelAddressBytes);
}
bool isIPv4Address(std::string_view text) {
    return matchesPattern(text, kIPv4Address, kMaxIPv4AddressBytes);
}
bool isEndpoint(std::string_view text) {
    // The host part may be at most 253 bytes however short the port.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon > kMaxHostNameBytes) return false;
    return matchesPattern(text, kEndpoint, kMaxEndpointBytes);
}
bool isAccountKey(std::string_view text) {
    return matchesPattern(text, kAccountKey, kAccountKeyBytes);
}
bool isExitId(std::string_view text) { return matchesPattern(text, kExitId, kMaxExitIdBytes); }

}  // namespace qm
