// Linux has no tunnel of its own yet: the program links and runs, and says so plainly.
#include "servers/errors.h"
#include "tunnel/tunnel.h"

namespace qm {

namespace {

constexpr char kNotAvailable[] = "The tunnel is not available on this computer yet.";

class UnavailableTunnel final : public Tunnel {
public:
    std::string missing() override { return kNotAvailable; }
    std::string missingLink() override { return {}; }
    bool isUp() override { return false; }
    void up(const SecretText&) override { throw servers::Refused(kNotAvailable); }
    // Nothing was ever brought up, so there is nothing to take down or remove.
    void down() override {}
    void forget() override {}
    bool blocksOutside() override { return false; }
    bool usesWireGuard() override { return true; }
};

}  // namespace

Tunnel& platformTunnel() {
    static UnavailableTunnel tunnel;
    return tunnel;
}

}  // namespace qm
