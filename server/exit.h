// The tunnel server: admits the service's grants as WireGuard peers, one /32 in 10.66.0.0/16
// each, with a fresh ML-KEM-768 secret as the preshared key, and keeps them in its store so that
// a restart puts them back.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "server/config.h"
#include "server/http_server.h"
#include "server/peer_activity.h"
#include "server/store.h"
#include "server/wireguard.h"

namespace qm::server {

class Exit {
public:
    // Opens the store; the peers are put on the table by restore().
    Exit(const ExitSettings& settings, PeerTable& table, std::string serverPublicKey);

    // Puts every stored peer that is still valid on the table (those past their day but within
    // their bound too: they may be in use); drops the others.
    void restore(const std::string& today);
    // Removes the peers whose last day has passed, unless in use and within their bound (the end
    // of the next day); reads WireGuard's handshakes once for all of them.
    void sweep(const std::string& today, PeerActivity::Clock::time_point now);

    void handle(const Request& request, Respond respond);
    Answer exchange(const std::string& body, const std::string& today);
    Answer release(const std::string& body, const std::string& today);
    Answer health() const;

    std::size_t peers() const { return byKey_.size(); }

private:
    struct Peer {
        std::uint32_t address;
        std::string until;
    };
    bool full() const;
    std::optional<std::uint32_t> freeAddress();
    void drop(const std::string& key);

    ExitSettings settings_;
    PeerTable& table_;
    std::string serverPublicKey_;
    PeerStore store_;
    std::map<std::string, Peer> byKey_;
    std::set<std::uint32_t> used_;
    std::uint32_t next_;
    PeerActivity activity_;
    std::size_t keptInUse_ = 0;  // as the last sweep said, so that it says only a change
};

// 10.66.x.y as text.
std::string addressText(std::uint32_t address);

}  // namespace qm::server
