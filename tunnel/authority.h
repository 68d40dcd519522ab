// The tunnel server's authority in Windows' certificate store.
#pragma once

#include <string_view>

namespace qm {

// Whether the local machine's trusted roots hold exactly this DER certificate, byte for byte.
bool isAuthorityTrusted(std::string_view certificate);

// Whether the DER certificate carries a critical name-constraints extension that permits exactly
// one subtree, a DNS name equal to the host in any letter case: such an authority can vouch for
// nothing but the host and the names under it.
bool isConfinedAuthority(std::string_view certificate, std::string_view host);

}  // namespace qm
