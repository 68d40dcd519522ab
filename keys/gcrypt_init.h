#pragma once

namespace qm {

// libgcrypt must be told once, before its first use, that the program is ready to use it.
void ensureGcrypt();

}  // namespace qm
