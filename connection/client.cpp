#include "connection/client.h"

#include <optional>

#include "keys/validators.h"
#include "keys/wireguard_keys.h"
#include "base/errors.h"
#include "servers/exchange.h"
#include "tunnel/wireguard_configuration.h"

namespace qm {
namespace {

constexpr char kAccountKey[] = "file-key";
constexpr char kPrivateKey[] = "wg-private";
constexpr char kKeyMade[] = "key-made";
constexpr char kPlace[] = "place";
// A place the running tunnel still uses after another exit was chosen: released at the next
// connect, before the new grant, so that the tunnel is not cut while the page says it is on.
constexpr char kOldPlace[] = "old-place";
constexpr char kPeers[] = "peers";
// The old place's tunnel server, which a new grant may have moved away from.
constexpr char kOldPeers[] = "old-peers";
// A place of the running key on another tunnel server of the exit, unused until the tunnel's
// own server stops carrying.
constexpr char kStandby[] = "standby-place";
constexpr char kStandbyPeers[] = "standby-peers";
constexpr char kExit[] = "exit";
constexpr char kStrict[] = "strict";
// "1" from a connect until the person's disconnect: the tunnel they meant to be on, which a start
// at login brings back.
constexpr char kTunnelOn[] = "tunnel-on";
constexpr char kLocalNetwork[] = "local-network";

std::optional<Place> storedPlace(const Bead& bead, const char* key = kPlace) {
    const auto text = bead.get(key);
    return text ? readPlace(*text) : std::nullopt;
}

// Gives a stored place's grant back to its tunnel server, when there is one to give. False when
// a place was held and its server did not take it back.
bool releaseStored(const Bead& bead, const char* key, const char* peersKey) {
    const auto place = storedPlace(bead, key);
    auto peers = bead.get(peersKey);
    // Kept before its server was noted with it: the current one was its server then.
    if (!peers && peersKey == kOldPeers) peers = bead.get(kPeers);
    if (!place) return true;
    return peers && servers::release(*peers, place->grant);
}

// Every place the bead holds: the current one, one kept for a running tunnel and a standby.
bool releaseEveryPlace(const Bead& bead) {
    const bool old = releaseStored(bead, kOldPlace, kOldPeers);
    const bool standby = releaseStored(bead, kStandby, kStandbyPeers);
    return releaseStored(bead, kPlace, kPeers) && old && standby;
}

// A stored place given back to its server and forgotten, with its server.
void giveBackStored(Bead& bead, const char* key, const char* peersKey) {
    releaseStored(bead, key, peersKey);
    bead.erase(key);
    bead.erase(peersKey);
}

// The old place goes when the tunnel that used it can no longer be running on it.
void releaseOldPlace(Bead& bead) { giveBackStored(bead, kOldPlace, kOldPeers); }

// The running tunnel's place is kept aside until the tunnel has left it; of two, the one kept
// first is the one still in use.
void keepRunningPlace(Bead& bead) {
    const auto running = bead.get(kPlace);
    if (!running) return;
    if (!bead.entries().contains(kOldPlace)) {
        bead.set(kOldPlace, *running);
        if (const auto peers = bead.get(kPeers)) bead.set(kOldPeers, *peers);
    }
    bead.erase(kPlace);
}

std::string publicKeyOrRefuse(std::string_view privateKey) {
    auto publicKey = publicKeyOf(privateKey);
    if (!publicKey) {
        throw servers::Refused("the key on this computer is damaged; walk away and connect again");
    }
    return std::move(*publicKey);
}

}  // namespace

Client::Client(Bead& bead, Tunnel& tunnel, std::string baseUrl, Clock today)
    : bead_(bead), tunnel_(tunnel), baseUrl_(std::move(baseUrl)), today_(std::move(today)) {}

bool Client::strict() const { return bead_.get(kStrict) == "1"; }

void Client::setStrict(bool on) {
    if (on) {
        bead_.set(kStrict, "1");
    } else {
        bead_.erase(kStrict);
    }
}

bool Client::localNetwork() const {
    return tunnel_.offersLocalNetwork() && bead_.get(kLocalNetwork) == "1";
}

void Client::setLocalNetwork(bool on) {
    if (on && !tunnel_.offersLocalNetwork()) return;
    if (tunnel_.isUp()) tunnel_.letLocalNetwork(on);
    if (on) {
        bead_.set(kLocalNetwork, "1");
    } else {
        bead_.erase(kLocalNetwork);
    }
}

bool Client::signedIn() const {
    const auto key = bead_.get(kAccountKey);
    return key && isAccountKey(*key);
}

bool Client::signIn(const std::string& key) {
    if (!isAccountKey(key)) return false;
    dropStandby();
    bead_.set(kAccountKey, key);
    // The next grant should carry the account: drop the place without giving it back.
    bead_.erase(kPlace);
    return true;
}

std::string Client::exit() const { return std::string(bead_.get(kExit).value_or("").view()); }

void Client::choose(const std::string& id) {
    if (!isExitId(id) || id == exit()) return;
    if (!tunnel_.isUp()) {
        releasePlace();
    } else {
        dropStandby();
        keepRunningPlace(bead_);
    }
    bead_.set(kExit, id);
}

std::vector<servers::Exit> Client::exits() const { return servers::exits(baseUrl_); }

servers::Check Client::check() const { return servers::check(baseUrl_); }

void Client::releasePlace() {
    dropStandby();
    releaseOldPlace(bead_);
    releaseStored(bead_, kPlace, kPeers);
    bead_.erase(kPlace);
}

bool Client::walkAway() {
    try {
        tunnel_.forget();
    } catch (...) {
        // Walking away goes on whatever the tunnel says: the user's data must still go.
    }
    const bool told = releaseEveryPlace(bead_);
    bead_.wipe();
    return told;
}

void Client::connect() {
    if (!tunnel_.usesWireGuard()) {
        tunnel_.up(SecretText());
    } else {
        const SecretText key = wireGuardKey();
        const Place chosen = place(key);
        const SecretText configuration = wireGuardConfiguration(key, chosen, strict());
        tunnel_.upWithLocalNetwork(configuration, localNetwork());
    }
    bead_.set(kTunnelOn, "1");
}

void Client::disconnect() {
    tunnel_.down();
    bead_.erase(kTunnelOn);
}

bool Client::tunnelMeantOn() const { return bead_.get(kTunnelOn) == "1"; }

SecretText Client::wireGuardKey() {
    const std::string today = today_();
    std::optional<SecretText> stored = bead_.get(kPrivateKey);
    if (stored && bead_.get(kKeyMade) == today) return std::move(*stored);
    // The place was granted to the old key.
    if (stored) releasePlace();
    SecretText key = newPrivateKey();
    bead_.set(kPrivateKey, key);
    bead_.set(kKeyMade, today);
    return key;
}

Place Client::place(std::string_view privateKey) {
    if (auto stored = storedPlace(bead_); stored && stored->until >= today_()) return *stored;

    const std::string publicKey = publicKeyOrRefuse(privateKey);
    releaseOldPlace(bead_);
    return newPlace(publicKey);
}

std::string Client::keyDay() const {
    return std::string(bead_.get(kKeyMade).value_or("").view());
}

namespace {

// Of two, the one kept for the running tunnel is the one it uses.
std::optional<Place> runningPlace(const Bead& bead) {
    auto running = storedPlace(bead, kOldPlace);
    return running ? running : storedPlace(bead);
}

}  // namespace

bool Client::pastBound() const {
    const auto running = runningPlace(bead_);
    if (!running) return false;
    const std::string bound = dayAfter(running->until);
    return !bound.empty() && bound < today_();
}

bool Client::pastDay() const {
    const auto running = runningPlace(bead_);
    return running && running->until < today_();
}

void Client::renew() {
    if (!tunnel_.usesWireGuard()) {
        tunnel_.up(SecretText());
        return;
    }
    const std::string today = today_();
    if (auto standby = storedPlace(bead_, kStandby);
        standby && standby->until >= today && bead_.get(kKeyMade) == today) {
        if (const auto key = bead_.get(kPrivateKey)) {
            const SecretText configuration = wireGuardConfiguration(*key, *standby, strict());
            try {
                tunnel_.up(configuration);
            } catch (...) {
                // Not tried again: the next renewal asks for a new place instead.
                dropStandby();
                throw;
            }
            keepRunningPlace(bead_);
            bead_.set(kPlace, *bead_.get(kStandby));
            if (const auto peers = bead_.get(kStandbyPeers)) bead_.set(kPeers, *peers);
            bead_.erase(kStandby);
            bead_.erase(kStandbyPeers);
            releaseOldPlace(bead_);
            return;
        }
    }
    // A standby was granted to the key that goes now.
    dropStandby();
    keepRunningPlace(bead_);
    const SecretText key = newPrivateKey();
    bead_.set(kPrivateKey, key);
    bead_.set(kKeyMade, today);
    const Place fresh = newPlace(publicKeyOrRefuse(key));
    const SecretText configuration = wireGuardConfiguration(key, fresh, strict());
    tunnel_.upWithLocalNetwork(configuration, localNetwork());
    releaseOldPlace(bead_);
}

bool Client::holdStandby() {
    const std::string today = today_();
    const auto running = storedPlace(bead_);
    const auto key = bead_.get(kPrivateKey);
    if (!tunnel_.usesWireGuard() || !tunnel_.isUp() || !running || running->until < today || !key ||
        bead_.get(kKeyMade) != today) {
        return false;
    }
    if (const auto standby = storedPlace(bead_, kStandby); standby && standby->until >= today) {
        return true;
    }
    dropStandby();
    const std::string publicKey = publicKeyOrRefuse(*key);
    const SecretText accountKey = bead_.get(kAccountKey).value_or("");
    servers::Grant granted;
    try {
        granted = servers::grant(baseUrl_, publicKey, accountKey, exit(), running->serverPublicKey);
    } catch (const servers::NotYet&) {
        return false;  // no other tunnel server of the exit is up
    }
    Place standby = servers::exchange(granted);
    if (!usable(standby) || standby.serverPublicKey == running->serverPublicKey) {
        servers::release(granted.peers, standby.grant);
        return false;
    }
    bead_.set(kStandby, placeText(standby));
    bead_.set(kStandbyPeers, granted.peers);
    return true;
}

void Client::dropStandby() { giveBackStored(bead_, kStandby, kStandbyPeers); }

Place Client::newPlace(const std::string& publicKey) {
    const SecretText accountKey = bead_.get(kAccountKey).value_or("");
    const servers::Grant granted = servers::grant(baseUrl_, publicKey, accountKey, exit());
    Place fresh = servers::exchange(granted);
    if (!usable(fresh)) {
        throw servers::Refused("the tunnel's server answered something we will not use");
    }
    bead_.set(kPlace, placeText(fresh));
    bead_.set(kPeers, granted.peers);
    return fresh;
}

}  // namespace qm
