#include "app/tunnel_notices.h"

namespace qm {

namespace {

constexpr char kRenewed[] = "The tunnel was renewed.";
constexpr char kNotRenewed[] =
    "The tunnel could not be renewed. Quillmere tries again in a while; open it to turn the "
    "tunnel off or on.";
constexpr char kDroppedBlocked[] =
    "The tunnel dropped. Nothing leaves this computer until you turn the tunnel off or on again.";
constexpr char kDroppedOpen[] = "The tunnel dropped. This computer uses its own network again.";

bool carries(TunnelCondition condition) {
    return condition == TunnelCondition::Carrying || condition == TunnelCondition::Stalled ||
           condition == TunnelCondition::Renewing || condition == TunnelCondition::Due;
}

}  // namespace

std::string TunnelNotices::after(const TunnelLook& look) {
    const TunnelLook last = last_;
    const bool first = !seen_;
    seen_ = true;
    last_ = look;
    if (first) return {};
    if (look.resets != last.resets) {
        failureTold_ = false;
        return {};
    }
    if (look.renewals != last.renewals) {
        if (!look.renewalFailed) {
            failureTold_ = false;
            return kRenewed;
        }
        if (failureTold_) return {};
        failureTold_ = true;
        return kNotRenewed;
    }
    if (carries(last.condition) && !carries(look.condition)) {
        return look.condition == TunnelCondition::Blocked ? kDroppedBlocked : kDroppedOpen;
    }
    return {};
}

}  // namespace qm
