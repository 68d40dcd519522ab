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
    SecretText wireGuardKey();
    Place place(std::string_view privateKey);

private:
    Bead& bead_;
    Tunnel& tunnel_;
    const std::string baseUrl_;
    const Clock today_;
};

}  // namespace qm
