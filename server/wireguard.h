// The tunnel server's side of the system: its WireGuard interface, its peers and its nftables
// table. Programs run by absolute path with an argument list, never through a shell; a
// preshared key reaches wg through a pipe on its standard input, never a command line or a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keys/secret_text.h"
#include "server/config.h"
#include "server/handshakes.h"

namespace qm::server {

struct RunResult {
    int status = -1;  // exit status, or -1 when the program could not be run or was killed
    std::string output;  // standard output and error together
};

// Runs a program with the given standard input; waits for it. Of what it says, about the first
// outputLimit bytes are kept.
RunResult run(const std::vector<std::string>& arguments, std::string_view input = {},
              std::size_t outputLimit = std::size_t{1} << 20);

// A peer to put on the table, its preshared key still the caller's.
struct NewPeer {
    std::string key;
    std::string_view presharedKey;
    std::string address;
};

// What the exchange needs of WireGuard; the real one below, a recording one in tests.
class PeerTable {
public:
    virtual ~PeerTable() = default;
    // Adds or replaces the peer; throws a sentence on failure.
    virtual void set(const std::string& key, std::string_view presharedKey, const std::string& address) = 0;
    virtual void remove(const std::string& key) = 0;
    // Adds or replaces many peers; answers the keys of those WireGuard refused, the others set.
    // One set() each unless the table knows better.
    virtual std::vector<std::string> setMany(const std::vector<NewPeer>& peers);
    // Every peer's latest handshake, in one reading; nothing when it cannot be read (a table that
    // cannot tell, too).
    virtual std::optional<Handshakes> latestHandshakes() { return std::nullopt; }
};

class WireGuardLink : public PeerTable {
public:
    explicit WireGuardLink(const ExitSettings& settings);
    ~WireGuardLink() override;

    // Takes away what an earlier run that was killed left, then brings the interface and the
    // table up; throws a sentence and leaves nothing behind when a step fails.
    void up();
    // Removes the interface and the table and puts forwarding back; safe to call twice.
    void down();

    void set(const std::string& key, std::string_view presharedKey, const std::string& address) override;
    void remove(const std::string& key) override;
    // A restart's thousands of peers in a few wg calls: one configuration of many peers a call,
    // read from a pipe.
    std::vector<std::string> setMany(const std::vector<NewPeer>& peers) override;
    // One wg call for all the peers.
    std::optional<Handshakes> latestHandshakes() override;

private:
    // Runs a program; when it fails, throws the sentence with what the program said, unless that
    // quotes the secret (a value it refused), whose words are then wiped and left out.
    void step(const std::vector<std::string>& arguments, const std::string& sentence,
              std::string_view input = {}, std::string_view secret = {});
    ExitSettings settings_;
    bool up_ = false;
    std::string forwarding_;  // ip_forward's value before we set it
};

}  // namespace qm::server
