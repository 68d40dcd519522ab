// What a tunnel server's health answer says, or why the service has none: for the service's
// polls, for its log and metrics, and for "check", which asks each one once.
#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "server/config.h"
#include "server/http_client.h"

namespace qm::server {

// Why a poll failed; the metrics' reason labels, in this order, are kPollFailureLabels.
enum class PollFailure { Unreachable, TimedOut, Untrusted, WrongName, Expired, Tls, Status, Unreadable };
inline constexpr std::array<std::string_view, 8> kPollFailureLabels = {
    "unreachable", "timeout", "untrusted", "wrong_name", "expired", "tls", "status", "unreadable"};

struct HealthReading {
    bool answered = false;  // up or full, with what follows; else failure says why not
    PollFailure failure = PollFailure::Unreachable;
    unsigned status = 0;  // the status it answered, for a failure of kind Status
    bool full = false;
    int peers = 0;
    int capacity = 0;
    std::string serverKey;  // its WireGuard public key, when it said a valid one
    // Names its strict resolver refuses; an older tunnel server says nothing and refuses none.
    std::size_t blocklist = 0;
};

// Reads a health answer leniently, as the polls always did: a state of "up" or "full" is an
// answer; peers and capacity read as 0 when missing or out of bounds.
HealthReading readHealth(const Fetched& answer);

// The failure as a sentence for the operator, beginning "the tunnel server"; with no authority
// of its own, an untrusted certificate says to set one.
std::string pollFailureSentence(const HealthReading& reading, bool ownAuthority);

// Names a tunnel server in the log and in check's lines by the operator's own configuration:
// "exit home", with the host its health is asked at (its peers address's, unless health is set)
// when that is a name (never an address), or its place among the exit's servers when it has
// several.
std::string tunnelServerName(const ServiceSettings& settings, std::size_t server);

// Asks every tunnel server's health once, at most 5 s, all at once, and says on `out` what each
// answered. False when one answered wrongly or its certificate does not hold (the configuration
// or the certificate needs mending); one that does not answer at all may simply not run yet,
// which is said but is no fault.
bool checkExitHealth(const ServiceSettings& settings, std::ostream& out);

}  // namespace qm::server
