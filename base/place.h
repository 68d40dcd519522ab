// A place on a tunnel server: everything a WireGuard configuration needs besides our own key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "keys/secret_text.h"

namespace qm {

struct Place {
    std::string address;          // ours inside the tunnel, "10.66.x.y/32"
    std::string serverPublicKey;  // the tunnel server's WireGuard key, base64
    std::string dns;              // the DNS server inside the tunnel
    std::string endpoint;         // host or IPv4 address, ":" and port
    std::string grant;            // the grant token, kept so that it can be released
    std::string until;            // the grant's last day, "%Y-%m-%d"
    SecretText presharedKey;      // base64 ML-KEM shared secret, or empty

    bool operator==(const Place&) const = default;
};

// The stored form: the seven fields in order, joined by LF, no LF after the last.
// It holds the preshared key.
SecretText placeText(const Place& place);

// Nothing unless there are 6 or 7 lines and each of the first six holds more than blanks.
std::optional<Place> readPlace(std::string_view text);

}  // namespace qm
