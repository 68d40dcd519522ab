// The small program that does, as root, the only things the Linux tunnel needs root for: it takes
// the configuration on standard input, keeps it root-only under /run/quillmere, runs wg-quick on it
// and holds the kill switch. What both sides of it agree on lives here, with the checks it makes,
// so that they can be tested without root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "tunnel/attached_networks.h"

namespace qm {

inline constexpr char kTunnelHelperName[] = "quillmere-tunnel-helper";
// Where the Debian package puts it, root-owned; the polkit action names this very path.
inline constexpr char kTunnelHelperInstalled[] = "/usr/lib/quillmere/quillmere-tunnel-helper";
// The helper's own folder: on tmpfs, so keys are never on a persistent disk.
inline constexpr char kTunnelRunFolder[] = "/run/quillmere";
// Present (root-owned) exactly while the helper holds the kill switch; it holds the tunnel's mark.
inline constexpr char kKillSwitchMarker[] = "/run/quillmere/kill-switch";
// Present (root-owned, readable by all) exactly while the kill switch lets the computer's own
// networks through: the networks it lets through, as networksText writes them.
inline constexpr char kLocalNetworkRecord[] = "/run/quillmere/local-network";
// The helper's verbs besides "down": up with the configuration on standard input, the block
// letting the computer's own networks through from the start or not; and, while the block holds,
// letting them through as they are now, or no longer. The program names nothing more: the helper
// reads the networks itself.
inline constexpr char kHelperUp[] = "up";
inline constexpr char kHelperUpLettingLocal[] = "up-local-network";
inline constexpr char kHelperLocalOn[] = "local-network-on";
inline constexpr char kHelperLocalOff[] = "local-network-off";
// The nftables table of the kill switch.
inline constexpr char kKillSwitchTable[] = "quillmere";
// Our configuration text is under 400 bytes; anything much longer is not ours.
inline constexpr std::size_t kMaxConfiguration = 4096;

// The helper's exit codes besides 0: it could not do what was asked (a sentence on its output),
// or it refused the configuration (the sentence on its output names the line).
inline constexpr int kHelperFailed = 1;
inline constexpr int kHelperRefused = 2;

// Empty when the text holds only what our configuration text writes: [Interface] with
// PrivateKey, Address and DNS (addresses only: wg-quick makes a word there a search domain), then one [Peer] with PublicKey, PresharedKey, AllowedIPs, Endpoint
// and PersistentKeepalive, each value of its own plain form. Otherwise the sentence that says why
// not. wg-quick runs hook lines as root, so no line may be anything else.
std::string configurationRefusal(std::string_view text);

// The nftables script (for nft -f -) that puts the kill switch in place, replacing any earlier
// one in the same transaction: every packet leaving by another interface than the tunnel is
// dropped, except loopback, DHCP, IPv6 neighbour discovery and what carries WireGuard's mark.
// The helper gives the tunnel its mark before the link comes up, so WireGuard's first handshake
// already carries it; a process without CAP_NET_ADMIN cannot set a mark, so its clear packets to
// the tunnel's server are dropped like any others.
// With local networks (on, even when there are none), it also lets out what leaves by an
// interface for a network attached to that interface, and multicast DNS (mDNS, how printers,
// file servers and casting are found) with the IPv6 group reports a switch may need to deliver
// its answers. Nothing else of the private ranges: LLMNR and SSDP stay blocked.
std::string killSwitchRules(std::string_view tunnelInterface, std::uint32_t mark,
                            const std::optional<std::vector<AttachedNetwork>>& local = std::nullopt);
// The script that removes the kill switch, whether or not it is there.
std::string killSwitchRemoval();

}  // namespace qm
