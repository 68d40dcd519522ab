// The exit's nftables table: what a client may reach through the tunnel (the internet, the
// tunnel's resolver and an echo from it, the operator's listed ranges), what reaches a client
// (replies only), clients kept apart from each other, and masquerading to the outside.
#pragma once

#include <string>

#include "server/config.h"

namespace qm::server {

// The table's name: apart from the client's kill switch ("inet quillmere"), so that a machine
// that runs both never has one remove the other.
inline constexpr char kExitTable[] = "quillmere_exit";

// The whole table as nft -f reads it. The names in it were checked to be plain interface names,
// and the ranges put in canonical form, when the configuration was read.
std::string exitFirewall(const ExitSettings& settings);

}  // namespace qm::server
