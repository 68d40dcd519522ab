// The real Client over the real tunnel of this computer, for the tests between network
// namespaces:
//   road_client BASE_URL connect|disconnect|walk-away|state|carries|local-on|local-off|follow|keep
// keep: connects, prints "up" or "down", then keeps the tunnel carrying as the program does while
// its window is open (its watch, renewals and standby place) until SIGTERM or SIGINT. Its clock
// runs as many seconds from this machine's as the file QM_ROAD_CLOCK_FILE says when it is set
// ("+N" or "-N", as libfaketime reads it; read afresh each time, so that it moves with the
// server's), and it renews for a new day QM_ROAD_DAY_TURN_DELAY seconds after 00:00 UTC on that
// clock instead of at a random time.
// Signs in first when the bead holds no account: with QM_ROAD_ACCOUNT when it is set (an account
// the real server made), else with a test account; chooses the exit QM_ROAD_EXIT names, if set;
// switches strict blocking on or off when QM_ROAD_STRICT is 1 or 0.
// Prints "up" or "down" as the tunnel says afterwards (state: only that, and then "blocks" when
// the tunnel promises that nothing leaves outside it, and "cut-off" when its link is gone while its
// block holds; carries: "carries" or "carries nothing", as the program's watch hears it); a failure prints its sentence on standard
// error and ends with status 1. local-on and local-off turn the "Local network" switch as the page
// does; follow is one round of the program's watch keeping the block's local network in step.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>

#include "base/utc_today.h"
#include "connection/client.h"
#include "connection/continuity.h"
#include "connection/continuity_loop.h"
#include "state/app_folder.h"
#include "state/bead.h"
#include "base/tunnel_network.h"
#include "tunnel/resolver_question.h"
#include "tunnel/tunnel.h"

namespace {

std::atomic<bool> stopKeeping{false};

extern "C" void stopOnSignal(int) { stopKeeping.store(true); }

std::chrono::seconds secondsFrom(const char* name) {
    const char* value = std::getenv(name);
    return std::chrono::seconds(value ? std::strtol(value, nullptr, 10) : 0);
}

std::chrono::system_clock::time_point testNow() {
    long offset = 0;
    if (const char* file = std::getenv("QM_ROAD_CLOCK_FILE")) {
        std::ifstream clock(file);
        std::string line;
        if (std::getline(clock, line) && line.size() < 24) offset = std::strtol(line.c_str(), nullptr, 10);
    }
    return std::chrono::system_clock::now() + std::chrono::seconds(offset);
}

// The program's continuity thread, with the program's own question through the tunnel.
void keepCarrying(qm::Client& client, qm::Tunnel& tunnel) {
    qm::Continuity::Seams seams;
    seams.askThroughTunnel = [] {
        return qm::resolverAnswers(qm::kTunnelDns, std::chrono::milliseconds(4500));
    };
    seams.now = testNow;
    if (std::getenv("QM_ROAD_DAY_TURN_DELAY")) {
        seams.dayTurnDelay = [] { return secondsFrom("QM_ROAD_DAY_TURN_DELAY"); };
    }
    qm::Continuity continuity(client, tunnel, std::move(seams));
    std::mutex lock;
    const qm::UnderLock underLock = [&lock](const std::function<void()>& step) {
        const std::lock_guard hold(lock);
        step();
        return true;
    };
    std::signal(SIGTERM, stopOnSignal);
    std::signal(SIGINT, stopOnSignal);
    qm::continuityLoop(stopKeeping, underLock, continuity);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: road_client BASE_URL "
                             "connect|disconnect|walk-away|state|carries|local-on|local-off|follow|keep\n");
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
        qm::Client client(bead, tunnel, argv[1], [] { return qm::utcDayOf(testNow()); });
        const char* account = std::getenv("QM_ROAD_ACCOUNT");
        if (!client.signedIn())
            client.signIn(account && *account ? std::string(account) : std::string(64, 'a'));
        if (const char* exit = std::getenv("QM_ROAD_EXIT"); exit && *exit) client.choose(exit);
        if (const char* strict = std::getenv("QM_ROAD_STRICT"); strict && *strict) client.setStrict(*strict == '1');
        if (verb == "connect") {
            client.connect();
        } else if (verb == "keep") {
            client.connect();
            std::printf("%s\n", tunnel.isUp() ? "up" : "down");
            std::fflush(stdout);
            keepCarrying(client, tunnel);
            return 0;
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
