// What the person is told of the tunnel while they are not looking at the window: that it dropped,
// that it was renewed, or that it could not be renewed. Compares one look at the tunnel with the
// last; changes the person made themselves (a reset of the continuity) are never told.
#pragma once

#include <string>

#include "connection/continuity.h"

namespace qm {

struct TunnelLook {
    TunnelCondition condition = TunnelCondition::Off;
    unsigned renewals = 0;       // Continuity::renewals
    bool renewalFailed = false;  // the last renewal left a failure
    unsigned resets = 0;         // Continuity::resets
};

class TunnelNotices {
public:
    // The sentence to tell for this look, or empty. The first look only sets the scene.
    std::string after(const TunnelLook& look);

private:
    bool seen_ = false;
    TunnelLook last_;
    // A renewal that keeps failing is told once, until one succeeds or the person steps in.
    bool failureTold_ = false;
};

}  // namespace qm
