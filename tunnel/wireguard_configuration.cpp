#include "tunnel/wireguard_configuration.h"

#include "base/tunnel_network.h"
#include "state/app_folder.h"
#include "state/files.h"

namespace qm {

namespace {
// The resolver inside the tunnel network that also refuses the names apps use to report home.
constexpr std::string_view kStrictDns = kTunnelDns;
}  // namespace

SecretText wireGuardConfiguration(std::string_view privateKey, const Place& place, bool strict) {
    SecretText text;
    text.reserve(400 + privateKey.size() + place.address.size() + place.dns.size() +
                 place.serverPublicKey.size() + place.presharedKey.size() + place.endpoint.size());
    text += "[Interface]\nPrivateKey = ";
    text += privateKey;
    text += "\nAddress = ";
    text += place.address;
    text += "\nDNS = ";
    text += strict ? kStrictDns : std::string_view(place.dns);
    text += "\n\n[Peer]\nPublicKey = ";
    text += place.serverPublicKey;
    text += "\n";
    if (!place.presharedKey.empty()) {
        text += "PresharedKey = ";
        text += place.presharedKey;
        text += "\n";
    }
    text += "AllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = ";
    text += place.endpoint;
    text += "\nPersistentKeepalive = 25\n";
    return text;
}

std::filesystem::path configurationPath() { return appFolder() / (std::string(kTunnelName) + ".conf"); }

void shredConfiguration() { destroyFile(configurationPath()); }

}  // namespace qm
