#include "server/handshakes.h"

#include <charconv>

#include "keys/validators.h"

namespace qm::server {

std::optional<Handshakes> readHandshakes(std::string_view text) {
    if (text.size() >= kMaxHandshakesBytes) return std::nullopt;
    Handshakes read;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // wg ends every line
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, tab);
        const std::string_view seconds = line.substr(tab + 1);
        std::int64_t value = 0;
        const auto [past, problem] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
        if (!isWireGuardKey(key) || seconds.empty() || problem != std::errc() ||
            past != seconds.data() + seconds.size() || value < 0)
            return std::nullopt;
        read[std::string(key)] = value;
    }
    return read;
}

}  // namespace qm::server
