// Which connection gives its place when the server is full: one of the source that holds the most
// connections still sending their request, the oldest of them. One source that opens connections
// without end then evicts only its own, and the others' slow clients keep their places.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "server/source_buckets.h"

namespace qm::server {

// The sources of the waiting connections, oldest first; the index of the one to close, nothing
// when none waits. Of sources that hold equally many, the one whose oldest is oldest gives way.
std::optional<std::size_t> evictionChoice(const std::vector<Source>& waitingOldestFirst);

}  // namespace qm::server
