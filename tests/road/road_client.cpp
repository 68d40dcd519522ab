// The real Client over the real tunnel of this computer, for the tests between network
// namespaces:
//   road_client BASE_URL connect|disconnect|walk-away|state
// Signs in with a test account first when the bead holds none. Prints "up" or "down" as the
// tunnel says afterwards (state: only that, and then "blocks" when the tunnel promises that
// nothing leaves outside it); a failure prints its sentence on standard error and ends with
// status 1.
#include <cstdio>
#include <exception>
#include <string>

#include "connection/client.h"
#include "state/app_folder.h"
#include "state/bead.h"
#include "tunnel/tunnel.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: road_client BASE_URL connect|disconnect|walk-away|state\n");
        return 2;
    }
    const std::string verb = argv[2];
    try {
        qm::Bead bead(qm::appFolder() / "bead");
        qm::Tunnel& tunnel = qm::platformTunnel();
        if (verb == "state") {
            std::printf("%s%s\n", tunnel.isUp() ? "up" : "down",
                        tunnel.blocksOutside() ? " blocks" : "");
            return 0;
        }
        qm::Client client(bead, tunnel, argv[1]);
        if (!client.signedIn()) client.signIn(std::string(64, 'a'));
        if (verb == "connect") {
            client.connect();
        } else if (verb == "disconnect") {
            client.disconnect();
        } else if (verb == "walk-away") {
            client.walkAway();
        } else {
            std::fprintf(stderr, "no such step: %s\n", verb.c_str());
            return 2;
        }
        std::printf("%s\n", tunnel.isUp() ? "up" : "down");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
