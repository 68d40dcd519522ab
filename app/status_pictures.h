// The status icon's pictures, one per condition of the tunnel, drawn here so that both systems
// show the same ones: the bead as a small silver ball, and round it a ring that says the
// condition (none while off, amber while it carries, a broken amber ring while it renews, a faint
// one while it stalls, red while the kill switch blocks everything).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "connection/continuity.h"

namespace qm {

// size × size pixels, row by row from the top, each 0xAARRGGBB (straight alpha).
std::vector<std::uint32_t> statusPicture(TunnelCondition condition, int size);

// The words beside the icon (its tooltip) for the condition.
std::string statusWords(TunnelCondition condition);

// Whether the tunnel is meant to be on in this condition: closing the window then leaves the
// program running behind its icon.
bool meantOn(TunnelCondition condition);

}  // namespace qm
