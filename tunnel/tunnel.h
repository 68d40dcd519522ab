// The one tunnel the program drives: is it on, bring it up, take it down, forget it.
// Tunnel objects keep no state of their own: everything that changes lives in the system.
#pragma once

#include <string>

#include "keys/secret_text.h"

namespace qm {

class Tunnel {
public:
    virtual ~Tunnel() = default;

    // What this computer lacks for this tunnel, as a sentence for the user; empty when nothing.
    virtual std::string missing() = 0;
    // Where the missing piece can be had; empty when nowhere.
    virtual std::string missingLink() = 0;
    virtual bool isUp() = 0;
    // The WireGuard configuration text, or empty text for a tunnel that does not use WireGuard.
    // Throws qm::servers::Refused, qm::servers::NotYet or a runtime error.
    virtual void up(const SecretText& configuration) = 0;
    virtual void down() = 0;
    // Down, and everything this tunnel put on the computer removed.
    virtual void forget() = 0;
    // Whether nothing leaves the computer outside the tunnel while it is on.
    virtual bool blocksOutside() = 0;
    // Whether up needs a WireGuard configuration (and so keys and a place).
    virtual bool usesWireGuard() = 0;
    // Whether the tunnel itself is gone while its block still holds, so that nothing leaves the
    // computer at all until the tunnel is taken down (isUp stays true for that click).
    virtual bool cutOff() { return false; }
    // Whether up may be called again while the tunnel is on without asking the person anything
    // (no administrator's prompt), so that the program may renew the tunnel by itself.
    virtual bool renewsQuietly() { return false; }

    // Whether this tunnel can let the computer's own networks (a printer, a file server, casting)
    // through its block; the page offers the switch only then.
    virtual bool offersLocalNetwork() { return false; }
    // As up, with the computer's own networks let through the block from the start when
    // localNetwork is true and the tunnel offers it.
    virtual void upWithLocalNetwork(const SecretText& configuration, bool localNetwork) {
        (void)localNetwork;
        up(configuration);
    }
    // While the tunnel's block holds: the computer's own networks let through it as they are now,
    // or no longer. Nothing is asked of anyone when the block already stands so, and nothing is
    // done while there is no block. Throws as up does.
    virtual void letLocalNetwork(bool on) { (void)on; }
};

// The process-wide tunnel of this platform, made on first use and kept until the process ends.
Tunnel& platformTunnel();

}  // namespace qm
