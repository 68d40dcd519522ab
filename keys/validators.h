// Whether a text from the service, the tunnel's server or the user may be used at all.
// Each answers false for any text holding a line feed or carriage return, so that no accepted
// value can add a line to a configuration text.
#pragma once

#include <regex>
#include <string_view>

namespace qm {

bool matchesPattern(std::string_view text, const std::regex& pattern);

bool isWireGuardKey(std::string_view text);
bool isTunnelAddress(std::string_view text);
bool isIPv4Address(std::string_view text);
bool isEndpoint(std::string_view text);
bool isAccountKey(std::string_view text);
bool isExitId(std::string_view text);

}  // namespace qm
