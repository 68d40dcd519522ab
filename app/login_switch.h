// The "On at login" switch: the person's word for it is kept in the client's bead ("on-at-login"),
// and the start entry follows it. The bead never says on while no entry is there.
#pragma once

#include <filesystem>
#include <string>

#include "state/bead.h"

namespace qm {

// Whether the bead says on.
bool onAtLogin(const Bead& bead);

// Writes or removes the start entry for the program, then keeps in the bead what is now true.
// A failure is thrown as its sentence after the bead has been set to the truth: an entry that
// could not be written is not there (and the switch is off); one that could not be removed
// still is (and the switch stays on).
void setOnAtLogin(Bead& bead, bool on, const std::filesystem::path& program);

// At start, the switch follows the entry: one removed through the system's own list of start-up
// programs turns it off, and one still there (its removal failed before) turns it on, so that the
// page never says other than what the next login will do.
void settleOnAtLogin(Bead& bead);

}  // namespace qm
