#include "server/eviction.h"

#include <map>

namespace qm::server {

std::optional<std::size_t> evictionChoice(const std::vector<Source>& waitingOldestFirst) {
    struct Held {
        std::size_t count = 0;
        std::size_t oldest = 0;
    };
    std::map<Source, Held> bySource;
    for (std::size_t i = 0; i < waitingOldestFirst.size(); ++i) {
        Held& held = bySource[waitingOldestFirst[i]];
        if (held.count++ == 0) held.oldest = i;
    }
    std::optional<std::size_t> choice;
    std::size_t most = 0;
    for (const auto& [source, held] : bySource)
        if (held.count > most || (held.count == most && held.oldest < *choice)) {
            most = held.count;
            choice = held.oldest;
        }
    return choice;
}

}  // namespace qm::server
