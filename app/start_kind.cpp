/*
 * Picks the start kind from the argument list, defaulting to a by-hand start.
 */
#include "app/start_kind.h"

namespace qm {

StartKind startKindOf(int argc, const char* const* argv) {
    if (argc == 2 && argv != nullptr && argv[1] != nullptr && argv[1] == kAtLoginMarker) {
        return StartKind::atLogin;
    }
    return StartKind::byHand;
}

}  // namespace qm
