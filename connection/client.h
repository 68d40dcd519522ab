// The one object through which the page's VPN functions act: the client's bead, the tunnel and
// the service's base URL. No lock of its own: every caller holds the bridge's lock.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "servers/api.h"
#include "base/place.h"
#include "base/utc_today.h"
#include "state/bead.h"
#include "tunnel/tunnel.h"

namespace qm {

class Client {
public:
    using Clock = std::function<std::string()>;  // today's UTC date; tests may set another day

    Client(Bead& bead, Tunnel& tunnel, std::string baseUrl, Clock today = utcToday);

    bool strict() const;
    void setStrict(bool on);
    // The computer's own networks let through the tunnel's block: on only where the tunnel
    // offers it. Changed while the tunnel is on, the block changes at once, and the switch only
    // once it did.
    bool localNetwork() const;
    void setLocalNetwork(bool on);
    bool signedIn() const;
    bool signIn(const std::string& key);
    std::string exit() const;
    void choose(const std::string& id);
    std::vector<servers::Exit> exits() const;
    servers::Check check() const;
    void releasePlace();
    // True when every place held was given back and its server took it (or none was held):
    // only then is nothing of the user's left on a server.
    bool walkAway();

    void connect();
    void disconnect();
    // Whether the person left the tunnel on: connected, and not disconnected since.
    bool tunnelMeantOn() const;
    SecretText wireGuardKey();
    Place place(std::string_view privateKey);

    // The UTC day the stored WireGuard key was made; empty when there is none.
    std::string keyDay() const;
    // Whether the place the running tunnel uses is past its bound (the end of the UTC day after
    // its grant's last day), after which its tunnel server keeps it no longer, in use or not.
    bool pastBound() const;
    // Whether that place is past its grant's last day (its server keeps it while in use until the
    // bound).
    bool pastDay() const;
    // What a connect at a day's turn does, at any time, for a tunnel that is on: a new key and a
    // new place, the tunnel swapped onto them (under its block, when it has one), and only then
    // the running place given back. Errors as connect's; the running place stays kept until a
    // later renewal or connect gives it back. While a standby place of today's key is held, the
    // tunnel moves onto it instead, with no request before it carries: a tunnel whose server is
    // gone carries no request to the service either, and the block lets nothing past it.
    void renew();
    // Makes sure a standby place is held for the running tunnel's key, on another of the exit's
    // tunnel servers (asked for while the tunnel carries, so through it). True when one is held;
    // false when the tunnel is off or holds no place of today's key, or the service has no other
    // server up (its 404 is taken as that) or gave one on the same server (given back at once).
    // Other errors as a connect's grant and exchange.
    bool holdStandby();

private:
    // A grant and an exchange for the public key, stored as the place.
    Place newPlace(const std::string& publicKey);
    // The standby given back to its server and forgotten, when one is held.
    void dropStandby();
    Bead& bead_;
    Tunnel& tunnel_;
    const std::string baseUrl_;
    const Clock today_;
};

}  // namespace qm
