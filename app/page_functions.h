// The page functions' bodies: what each one asks of the Client, the tunnel and the companion, and
// the JSON it answers with. The bridge runs them on their threads.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/bridge.h"
#include "companion/companion.h"
#include "connection/client.h"
#include "connection/continuity.h"
#include "state/bead.h"
#include "tunnel/tunnel.h"

namespace qm {

// The long-lived objects the page functions work on, made in this order and taken down in the
// reverse. Shared with the call threads, so that one still working when the window has closed
// never finds them gone.
struct Session {
    // The client's bead is read first, then the tunnel is taken, as start-up does it.
    Session(const std::filesystem::path& folder, Tunnel& (*takeTunnel)(), std::string baseUrl,
            Continuity::Seams seams = tunnelSeams());

    // The real question through the tunnel, and the system's clocks.
    static Continuity::Seams tunnelSeams();

    Bead clientBead;
    Tunnel& tunnel;
    Client client;
    Continuity continuity;
    Bead companionBead;
    Companion companion;
    // Set when the page has loaded and defines window.qmDue.
    std::atomic<bool> pageReady{false};
    // qm_state's latest answer, for the page while a renewal holds the lock.
    std::mutex stateGuard;
    nlohmann::json lastState;
    // Why the tunnel left on could not be put up again at login; empty when nothing failed.
    // Under the bridge's lock, as the Client is.
    std::string loginFailure;
};

// The functions that run under the bridge's lock, by name, in the order they are bound.
std::vector<std::pair<std::string, Bridge::Body>> lockedPageFunctions(
    std::shared_ptr<Session> session);

// qm_state's answer while a renewal holds the lock, given without it: the tunnel renewing, and
// everything else as the latest answer read it (nothing else changes while the lock is held).
// Empty when no renewal is under way or nothing was read yet.
std::optional<nlohmann::json> stateWhileRenewing(Session& session);

// qm_ask: the question to the service's chat, answered with "ok" and "say", or "ok" false alone.
nlohmann::json askBrisane(const std::string& baseUrl, const std::string& request);

// qm_open's rule: an address under the product site's root, or exactly the tunnel's missing link.
bool mayOpen(std::string_view address, std::string_view siteHost, std::string_view missingLink);

}  // namespace qm
