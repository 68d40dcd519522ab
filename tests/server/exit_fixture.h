// What the server's tests share: a signing key, a WireGuard table that records, an exit with its
// settings in a scratch folder, and a grant request.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <nlohmann/json.hpp>

#include "keys/base64.h"
#include "keys/quantum_keys.h"
#include "keys/wireguard_keys.h"
#include "server/exit.h"
#include "server/handshakes.h"
#include "server/http_server.h"
#include "server/request_body.h"
#include "server/tokens.h"
#include "tests/support/scratch_folder.h"

namespace qm::server {

using nlohmann::json;

inline SigningKey testKey(unsigned char fill) {
    unsigned char seed[32];
    std::fill(std::begin(seed), std::end(seed), fill);
    return SigningKey::fromSeed(seed);
}

inline std::string errorOf(const Answer& answer) {
    auto body = json::parse(answer.body, nullptr, false);
    return body.is_object() && body.contains("error") && body["error"].is_string() ? body["error"].get<std::string>()
                                                                                   : "";
}

// A table that remembers what WireGuard would hold, and can be told to refuse; its handshakes
// are what the test says (none, unless told), and it counts how often they were read.
struct RecordingTable : PeerTable {
    std::map<std::string, std::pair<std::string, std::string>> peers;  // key -> (psk, address)
    bool refuse = false;
    std::set<std::string> refusing;  // keys refused even when the others are taken
    std::optional<Handshakes> handshakes = Handshakes{};
    int readings = 0;
    void set(const std::string& key, std::string_view psk, const std::string& address) override {
        if (refuse || refusing.count(key)) throw std::runtime_error("refused");
        peers[key] = {std::string(psk), address};
    }
    void remove(const std::string& key) override { peers.erase(key); }
    std::optional<Handshakes> latestHandshakes() override {
        ++readings;
        return handshakes;
    }
};

inline const std::string kToday = "2026-12-14";

// A grant request for a WireGuard public key, with the account's key as its bearer (none when
// empty) and the exit it asks for (the first up when empty).
inline Request grantRequestFor(const std::string& bearer, const std::string& key, const std::string& exit = "") {
    Request request;
    request.method = "POST";
    request.target = "/v1/vpn/grant";
    json body{{"key", key}};
    if (!exit.empty()) body["exit"] = exit;
    request.body = body.dump();
    request.bearer = bearer;
    return request;
}

class ExitTest : public ::testing::Test {
protected:
    ExitTest() {
        settings.id = "home";
        settings.servicePublicKey = signing.publicKey();
        settings.state = folder / "exit";
        settings.maxPeers = 3;
        // The strict resolver's zones, when a test writes them, beside a configuration of its own.
        settings.resolver = folder / "unbound.conf";
    }
    // A grant for this tunnel server; another id or account is another grant.
    std::string grantFor(const std::string& key, const std::string& exit = "home",
                         const std::string& until = kToday, const std::string& id = "id",
                         const std::string& account = "") {
        return signing.sign({exit, key, until, id, account, serverKey});
    }
    std::string kem() {
        QuantumKeyPair pair;
        newQuantumKeyPair(pair);
        return base64Encode(pair.encapsulationKey.data(), 1184);
    }
    static std::string body(const std::string& grant, const std::string& kem) {
        return json{{"grant", grant}, {"kem", kem}}.dump();
    }

    test::ScratchFolder folder;
    SigningKey signing = testKey(7);
    ExitSettings settings;
    RecordingTable table;
    const std::string serverKey = *publicKeyOf(newPrivateKey());
};

}  // namespace qm::server
