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
#include "server/metrics.h"
#include "server/peer_activity.h"
#include "server/source_buckets.h"
#include "server/store.h"
#include "server/tokens.h"
#include "server/wireguard.h"

namespace qm::server {

// Why an exchange was refused, for the metrics: the labels, in this order, are
// kExchangeRefusalLabels.
enum class ExchangeRefusal { BadRequest, NotGenuine, Taken, PlacesLimit, SourceLimit, Full, Failed };
inline constexpr std::array<std::string_view, 7> kExchangeRefusalLabels = {
    "bad_request", "not_genuine", "taken", "places_limit", "source_limit", "full", "failed"};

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
    // A place belongs to the grant that made it: that grant may exchange again (a retry after a
    // lost answer keeps the address, with a new preshared key), and so may a later grant of the
    // same account; any other grant for the key is refused. Only the owning grant, expired or
    // not, releases the place. `from` is the client's address, which grants without an account
    // are counted by.
    Answer exchange(const std::string& body, const std::string& today,
                    const boost::asio::ip::address& from = {});
    Answer release(const std::string& body, const std::string& today);
    Answer health() const;

    std::size_t peers() const { return byKey_.size(); }
    // What the tunnel server counts, in Prometheus' text format: exchanges, refusals by reason,
    // releases, peers, and peers whose handshake moved within 5 minutes as of the last sweep.
    // Called on the connections' thread, as everything else here is.
    std::string metricsText() const;

private:
    struct Peer {
        std::uint32_t address;
        std::string until;
        std::string grant;    // the owning grant's id; empty: owned by none (an older row)
        std::string account;  // its account's tag, empty without one
    };
    bool full() const;
    std::optional<std::uint32_t> freeAddress();
    void drop(const std::string& key);
    // The live places of an account here: counted when asked, so that every way a peer comes or
    // goes keeps it true.
    int placesOf(const std::string& account) const;
    // Why this grant may not take the key's place, or nothing.
    std::optional<Answer> refusal(const GrantClaims& claims, const boost::asio::ip::address& from);
    Answer refused(ExchangeRefusal reason, Answer answer);

    ExitSettings settings_;
    PeerTable& table_;
    std::string serverPublicKey_;
    PeerStore store_;
    std::map<std::string, Peer> byKey_;
    std::set<std::uint32_t> used_;
    SourceBuckets anonymous_;
    std::uint32_t next_;
    PeerActivity activity_;
    std::size_t keptInUse_ = 0;  // as the last sweep said, so that it says only a change

    Count exchanges_;
    CountsBy<ExchangeRefusal, kExchangeRefusalLabels.size()> refusals_{kExchangeRefusalLabels};
    Count releases_;
    std::atomic<std::uint64_t> recentHandshakes_{0};  // as the last sweep read them
};

// 10.66.x.y as text.
std::string addressText(std::uint32_t address);

}  // namespace qm::server
