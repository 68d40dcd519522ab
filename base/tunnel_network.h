// The tunnel's fixed names and addresses, which the client's tunnels and the tunnel server must
// agree on.
#pragma once

namespace qm {

// The tunnel's one name: the network interface, WireGuard's tunnel, and the base name of the
// configuration file that names it.
inline constexpr char kTunnelName[] = "Quillmere";

// The tunnel server's own address inside the tunnel, where its resolver answers.
inline constexpr char kTunnelDns[] = "10.66.4.1";

}  // namespace qm
