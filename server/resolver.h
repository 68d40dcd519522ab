// The tunnel's resolver (unbound) on its two addresses in the tunnel: the strict one, 10.66.4.1,
// refuses the names of the operator's blocklist and every name under them; the one each place
// is given as its dns answers everything. The refused zones are a file of their own beside
// unbound's configuration, which the package's drop-in includes in its strict view.
#pragma once

#include <cstddef>
#include <filesystem>

namespace qm::server {

// The resolver that answers everything; next to the strict 10.66.4.1 (kTunnelDns) and, like it,
// never a client's place.
inline constexpr char kTunnelOpenDns[] = "10.66.4.2";

// The zones file of the strict view: quillmere-strict.conf in the folder of unbound's
// configuration.
std::filesystem::path strictZonesFile(const std::filesystem::path& resolverConfig);

// Reads the list (readBlocklist), replaces the zones file whole with its zones and has unbound
// read its configuration again (unbound-control reload); answers how many names are refused now.
// Throws a sentence when the list is refused (nothing changes), when the zones cannot be written,
// or when unbound did not reload (the zones then hold from its next start).
std::size_t loadBlocklist(const std::filesystem::path& list, const std::filesystem::path& resolverConfig);

// How many names the strict resolver refuses, as the zones file says; 0 without one.
std::size_t blockedNames(const std::filesystem::path& resolverConfig);

}  // namespace qm::server
