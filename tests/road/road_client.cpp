// The real Client over the real tunnel of this computer, for the tests between network
// namespaces:
//   road_client BASE_URL connect|disconnect|walk-away|state|carries|local-on|local-off|follow
// Signs in first when the bead holds no account: with QM_ROAD_ACCOUNT when it is set (an account
// the real server made), else with a test account; chooses the exit QM_ROAD_EXIT names, if set;
// switches strict blocking on or off when QM_ROAD_STRICT is 1 or 0.
// Prints "up" or "down" as the tunnel says afterwards (state: only that, and then "blocks" when
// the tunnel promises that nothing leaves outside it, and "cut-off" when its link is gone while its
// block holds; carries: "carries" or "carries nothing", as the program's watch hears it); a failure prints its sentence on standard
// error and ends with status 1. local-on and local-off turn the "Local network" switch as the page
// does; follow is one round of the program's watch keeping the block's local network in step.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "connection/client.h"
#include "connection/continuity.h"
#include "state/app_folder.h"
#include "state/bead.h"
#include "base/tunnel_network.h"
#include "tunnel/resolver_question.h"
#include "tunnel/tunnel.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: road_client BASE_URL "
                             "connect|disconnect|walk-away|state|carries|local-on|local-off|follow\n");
        return 2;
    }
    const std::string verb = argv[2];
    try {
        qm::Bead bead(qm::appFolder() / "bead");
        qm::Tunnel& tunnel = qm::platformTunnel();
        if (verb == "carries") {
            // The program's watch: one question to the tunnel server's resolver, through the tunnel.
            std::printf("%s\n", qm::resolverAnswers(qm::kTunnelDns, std::chrono::milliseconds(4500))
                                     ? "carries"
                                     : "carries nothing");
            return 0;
        }
        if (verb == "state") {
            std::printf("%s%s%s\n", tunnel.isUp() ? "up" : "down",
                        tunnel.blocksOutside() ? " blocks" : "", tunnel.cutOff() ? " cut-off" : "");
            return 0;
        }
        qm::Client client(bead, tunnel, argv[1]);
        const char* account = std::getenv("QM_ROAD_ACCOUNT");
        if (!client.signedIn())
            client.signIn(account && *account ? std::string(account) : std::string(64, 'a'));
        if (const char* exit = std::getenv("QM_ROAD_EXIT"); exit && *exit) client.choose(exit);
        if (const char* strict = std::getenv("QM_ROAD_STRICT"); strict && *strict) client.setStrict(*strict == '1');
        if (verb == "connect") {
            client.connect();
        } else if (verb == "disconnect") {
            client.disconnect();
        } else if (verb == "walk-away") {
            client.walkAway();
        } else if (verb == "local-on" || verb == "local-off") {
            client.setLocalNetwork(verb == "local-on");
        } else if (verb == "follow") {
            qm::Continuity(client, tunnel, {}).followLocalNetwork();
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
