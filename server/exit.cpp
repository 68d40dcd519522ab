/*
 * Turns HTTP requests into WireGuard places and keeps three records of them in step: the peer
 * table, the store on disk, and the maps byKey_ and used_ in memory. A request enters through
 * handle(), an exchange is checked by refusal() and given an address, and the place is then
 * written to the table, the store and memory in that order. restore() fills memory and the table
 * from the store and has to run before requests are taken, while sweep() and release() take places
 * away through drop(). Nothing here locks the maps, so their callers have to share one thread.
 */
#include "server/exit.h"

#include <arpa/inet.h>

#include <iostream>

#include "base/utc_today.h"
#include "keys/base64.h"
#include "keys/quantum_keys.h"
#include "keys/validators.h"
#include "keys/wipe.h"
#include "server/requests.h"
#include "server/resolver.h"

namespace qm::server {

using nlohmann::json;

namespace {

constexpr std::uint32_t kNetwork = 0x0A420000u;  // 10.66.0.0/16
constexpr std::uint32_t kFirst = kNetwork + 1;
constexpr std::uint32_t kLast = kNetwork + 0xFFFEu;
constexpr std::uint32_t kServer = 0x0A420401u;  // 10.66.4.1, the strict resolver too
constexpr std::uint32_t kOpenResolver = 0x0A420402u;  // 10.66.4.2 (kTunnelOpenDns)
bool reserved(std::uint32_t address) { return address == kServer || address == kOpenResolver; }

std::optional<std::uint32_t> parseAddress(const std::string& text) {
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return std::nullopt;
    const std::uint32_t address = ntohl(parsed.s_addr);
    if (address < kFirst || address > kLast || reserved(address)) return std::nullopt;
    return address;
}

}  // namespace

// Takes host byte order, highest byte first: 0x0A420102 becomes 10.66.1.2.
std::string addressText(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// The settings are copied, but the table is held by reference and must outlive this object.
Exit::Exit(const ExitSettings& settings, PeerTable& table, std::string serverPublicKey)
    : settings_(settings),
      table_(table),
      serverPublicKey_(std::move(serverPublicKey)),
      store_(settings.state / "peers.db"),
      anonymous_(settings.anonymousExchangesPerHour, settings.anonymousExchangesBurst),
      next_(kFirst) {}

// Run it once, on a fresh object: used_ is also the check for duplicates, so a second call would
// find the addresses already taken and delete their rows from the store.
void Exit::restore(const std::string& today) {
    auto stored = store_.all();
    std::vector<NewPeer> valid;
    for (auto& peer : stored) {
        auto address = parseAddress(peer.address);
        // The order matters: the address is dereferenced only after the test that it parsed. Of
        // two rows with the same address, the first one read keeps it and the other is deleted.
        if (placeDay(peer.until, today) == PlaceDay::PastBound || !address || used_.count(*address) ||
            !isWireGuardKey(peer.key)) {
            store_.remove(peer.key);
            continue;
        }
        // Entered before WireGuard is asked, so that the duplicate check sees the rows before this
        // one; the refused ones are taken out again below.
        byKey_[peer.key] = {*address, peer.until, peer.grant, peer.account};
        used_.insert(*address);
        valid.push_back({peer.key, peer.presharedKey, addressText(*address)});
    }
    // All of them in a few wg calls; a peer WireGuard refuses stays stored, for the next start.
    const std::vector<std::string> refused = table_.setMany(valid);
    for (const auto& key : refused) {
        auto found = byKey_.find(key);
        if (found == byKey_.end()) continue;
        // The address is erased first, because it is read through the iterator that the next line
        // invalidates.
        used_.erase(found->second.address);
        byKey_.erase(found);
    }
    std::cerr << "exit: " << valid.size() - refused.size() << " stored peers put back"
              << (refused.empty() ? "" : ", " + std::to_string(refused.size()) + " refused by WireGuard") << "\n";
}

void Exit::sweep(const std::string& today, PeerActivity::Clock::time_point now) {
    if (byKey_.empty()) {
        keptInUse_ = 0;
        recentHandshakes_ = 0;
        return;
    }
    // Every sweep reads, so that a handshake's moves are known before the day turns. Without a
    // reading no tunnel is taken away on a guess: those past their day stay until their bound.
    const std::optional<Handshakes> handshakes = table_.latestHandshakes();
    // The new reading has to go in before recentlyShaken() and inUse() are asked, or both would
    // answer from the previous sweep.
    if (handshakes) activity_.see(*handshakes, now);
    if (handshakes) recentHandshakes_ = activity_.recentlyShaken(now);
    std::vector<std::string> expired;
    std::size_t kept = 0;
    // Three cases: a granted day is left alone; a peer past its day stays if it is in use or if
    // there was no reading; one past its bound goes even while in use. Keys are collected first
    // because drop() erases from the map being walked.
    for (const auto& [key, peer] : byKey_) {
        const PlaceDay day = placeDay(peer.until, today);
        if (day == PlaceDay::Granted) continue;
        if (day == PlaceDay::PastDay && (!handshakes || activity_.inUse(key, now))) ++kept;
        else expired.push_back(key);
    }
    for (const auto& key : expired) drop(key);
    if (!expired.empty()) std::cerr << "exit: " << expired.size() << " expired peers removed\n";
    // Said when it changes, not every minute of the day.
    if (!handshakes && kept > 0)
        std::cerr << "exit: WireGuard's handshakes could not be read, so " << kept
                  << " peers past their day stay until the end of the next day\n";
    else if (handshakes && kept != keptInUse_)
        std::cerr << "exit: " << kept << " peers past their day kept while in use\n";
    // Left as it was when there was no reading. If 3 were kept, then a reading fails, then 3 are
    // kept again, the last sweep does not repeat the message.
    if (handshakes) keptInUse_ = kept;
}

// An unknown key does nothing. Memory is cleared last, so if the table or the store throws, the
// entry is still in byKey_ and its address still counts as used.
void Exit::drop(const std::string& key) {
    auto found = byKey_.find(key);
    if (found == byKey_.end()) return;
    table_.remove(key);
    store_.remove(key);
    used_.erase(found->second.address);
    byKey_.erase(found);
}

// Two limits, whichever comes first: the configured number of peers, or the pool. kLast - kFirst
// is 65533 for 65534 addresses, so one less, 65532, is the pool without the two reserved ones.
bool Exit::full() const {
    return byKey_.size() >= static_cast<std::size_t>(settings_.maxPeers) ||
           used_.size() >= kLast - kFirst - 1;  // every address but the server's two
}

std::optional<std::uint32_t> Exit::freeAddress() {
    // A cursor that moves on: a free address is found without walking the peers, unless the
    // pool is nearly full.
    for (std::uint32_t tries = 0; tries <= kLast - kFirst; ++tries) {
        const std::uint32_t candidate = next_;
        next_ = next_ == kLast ? kFirst : next_ + 1;
        if (!reserved(candidate) && !used_.count(candidate)) return candidate;
    }
    return std::nullopt;
}

void Exit::handle(const Request& request, Respond respond) {
    // Without a '?' find() gives npos and substr() takes the whole target; "/health?x=1" is
    // handled as "/health".
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/health" && request.method == "GET") return respond(health());
    if (path == settings_.peersPath && request.method == "POST")
        return respond(exchange(request.body, utcToday(), request.peer));
    if (path == settings_.peersPath && request.method == "DELETE")
        return respond(release(request.body, utcToday()));
    // Only other methods get this far for the two known paths, so they answer 405 and not 404.
    if (path == "/health" || path == settings_.peersPath)
        return respond(errorAnswer(405, "this address does not take that method"));
    respond(errorAnswer(404, "there is nothing at this address"));
}

// Its load too, so that the service can send new clients to the least loaded of an exit's servers.
Answer Exit::health() const {
    // Its public key too: the service binds each grant to the one tunnel server it chose.
    return jsonAnswer(200, json{{"state", full() ? "full" : "up"},
                                {"peers", byKey_.size()},
                                {"capacity", settings_.maxPeers},
                                {"server_public_key", serverPublicKey_},
                                // 0: strict blocking refuses nothing more here.
                                {"blocklist", blockedNames(settings_.resolver)}});
}

// Walks all peers. Ask only with an account that is not empty: an empty one would count every peer
// that has none.
int Exit::placesOf(const std::string& account) const {
    int count = 0;
    for (const auto& [key, peer] : byKey_) count += peer.account == account;
    return count;
}

// A key that already has a place skips the limit per account, so with a limit of 5 and five places
// held, any of the five can be renewed and only a sixth key is refused. exchange() chooses the
// metric's label from the status returned here, so a new status needs a label there too.
std::optional<Answer> Exit::refusal(const GrantClaims& claims, const boost::asio::ip::address& from) {
    auto known = byKey_.find(claims.key);
    if (known != byKey_.end()) {
        const Peer& peer = known->second;
        // Empty values never match. Otherwise a peer stored without a grant or an account could be
        // taken over by any claim that also lacks one.
        const bool sameGrant = !peer.grant.empty() && peer.grant == claims.id;
        const bool sameAccount = !peer.account.empty() && peer.account == claims.account;
        if (!sameGrant && !sameAccount)
            return errorAnswer(409, "this key already has a place here that another grant made");
    } else if (!claims.account.empty() && placesOf(claims.account) >= settings_.placesPerAccount) {
        return errorAnswer(429, "this account holds all the places it may have on this tunnel server (" +
                                    std::to_string(settings_.placesPerAccount) +
                                    "): walk away on a device you no longer use");
    }
    // Counted last, so that a refused request costs its source nothing.
    if (claims.account.empty() && !anonymous_.take(from))
        return errorAnswer(429, "too many places were asked for from this address: try again later");
    return std::nullopt;
}

Answer Exit::refused(ExchangeRefusal reason, Answer answer) {
    refusals_.add(reason);
    return answer;
}

// Renewals count as exchanges, and places removed by sweep() do not count as releases, so
// exchanges less releases is not the number of places held.
std::string Exit::metricsText() const {
    MetricsText out;
    out.counter("quillmere_exit_exchanges_total", "Exchanges that made or renewed a place.", exchanges_.get());
    out.counter("quillmere_exit_exchange_refusals_total", "Exchanges refused, by reason.", "reason", refusals_);
    out.counter("quillmere_exit_releases_total", "Places freed by a release.", releases_.get());
    out.gauge("quillmere_exit_peers", "Places held now.", byKey_.size());
    out.gauge("quillmere_exit_peers_max", "Places this tunnel server may hold (max_peers).",
              static_cast<std::uint64_t>(settings_.maxPeers));
    out.gauge("quillmere_exit_peers_recent_handshake",
              "Places whose WireGuard handshake moved within 5 minutes, as the last sweep (each minute) read them.",
              recentHandshakes_.load());
    return out.text();
}

Answer Exit::exchange(const std::string& body, const std::string& today, const boost::asio::ip::address& from) {
    auto read = readExchangeRequest(body, {settings_.servicePublicKey, settings_.id, today, serverPublicKey_});
    if (auto* refusedRead = std::get_if<Answer>(&read))
        return refused(refusedRead->status == 403 ? ExchangeRefusal::NotGenuine : ExchangeRefusal::BadRequest,
                       *refusedRead);
    // This reference and key point into read, which has to stay alive and unchanged to the end of
    // the method.
    const ExchangeRequest& request = std::get<ExchangeRequest>(read);
    const std::string& key = request.claims.key;
    if (auto refusedHere = refusal(request.claims, from))
        return refused(refusedHere->status == 409         ? ExchangeRefusal::Taken
                       : request.claims.account.empty() ? ExchangeRefusal::SourceLimit
                                                        : ExchangeRefusal::PlacesLimit,
                       *refusedHere);

    // The same key keeps its place; a new one needs room.
    auto known = byKey_.find(key);
    std::uint32_t address = 0;
    if (known != byKey_.end()) {
        address = known->second.address;
    } else {
        // full() is asked only for a new key, so renewals go on working on a full server. The
        // address is not in used_ yet: a failure further down has nothing to give back, and only
        // the cursor has moved.
        auto free = full() ? std::nullopt : freeAddress();
        if (!free) return refused(ExchangeRefusal::Full, errorAnswer(503, "the tunnel's server is full"));
        address = *free;
    }

    unsigned char ciphertext[kCiphertextBytes];
    unsigned char secret[32];
    if (!encapsulate(request.kem.data(), ciphertext, secret))
        return refused(ExchangeRefusal::BadRequest, errorAnswer(400, "the kem is not a valid quantum-safe key"));
    const SecretText presharedKey = secretBase64(secret, sizeof secret);
    wipe(secret, sizeof secret);

    // The later of the two days, compared as text, so that a renewal with an earlier day does not
    // shorten the place. For a new key the other side is empty, which sorts before any text, and
    // the claim's own day is taken.
    const std::string until = std::max(request.claims.until,
                                       known != byKey_.end() ? known->second.until : std::string());
    try {
        table_.set(key, presharedKey, addressText(address));
    } catch (const std::exception& error) {
        std::cerr << "exit: an exchange failed: " << error.what() << "\n";
        // A known peer may now hold neither key: take it away rather than leave it half there.
        if (known != byKey_.end()) drop(key);
        return refused(ExchangeRefusal::Failed, errorAnswer(500, "the tunnel could not take this place"));
    }
    try {
        store_.put({key, addressText(address), presharedKey, until, request.claims.id, request.claims.account});
    } catch (const std::exception& error) {
        std::cerr << "exit: an exchange could not be stored: " << error.what() << "\n";
        // The peer was already set, so it is taken off again: a place that is not stored would be
        // lost at the next start. Memory is cleared by hand, since drop() would turn to the store
        // that has just failed.
        table_.remove(key);
        if (known != byKey_.end()) {
            used_.erase(address);
            byKey_.erase(known);
        }
        return refused(ExchangeRefusal::Failed, errorAnswer(500, "the tunnel could not take this place"));
    }
    // Reached only once the table and the store both hold the place. The grant is replaced as
    // well: if grant B renews a place that grant A of the same account made, only B can release it
    // from then on.
    byKey_[key] = {address, until, request.claims.id, request.claims.account};
    used_.insert(address);
    exchanges_.add();
    // Only the ciphertext is sent, never the preshared key: the client derives the same secret
    // from it with its own ML-KEM private key.
    return jsonAnswer(200, json{{"address", addressText(address) + "/32"},
                                {"server_public_key", serverPublicKey_},
                                {"dns", kTunnelOpenDns},
                                {"kem_ciphertext", base64Encode(ciphertext, sizeof ciphertext)}});
}

Answer Exit::release(const std::string& body, const std::string& today) {
    // Always 200: the client does not read the answer, and nobody learns what was there.
    auto claims = readReleaseRequest(body, {settings_.servicePublicKey, settings_.id, today, serverPublicKey_});
    if (!claims) return jsonAnswer(200, json::object());
    auto found = byKey_.find(claims->key);
    // The test for an empty grant keeps a claim with an empty id from releasing a place that no
    // grant owns.
    if (found != byKey_.end() && !found->second.grant.empty() && found->second.grant == claims->id) {
        drop(claims->key);
        releases_.add();
    }
    return jsonAnswer(200, json::object());
}

}  // namespace qm::server
