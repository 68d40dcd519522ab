#include "base/place.h"

#include <array>
#include <vector>


namespace qm {

SecretText placeText(const Place& place) {
    const std::array<std::string_view, 7> fields = {
        place.address, place.serverPublicKey, place.dns,         place.endpoint,
        place.grant,   place.until,           place.presharedKey};
    SecretText text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += "\n";
        text += fields[i];
    }
    return text;
}

std::optional<Place> readPlace(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto end = text.find('\n', start);
        pieces.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos || pieces.size() > 7) break;
        start = end + 1;
    }
    if (pieces.size() != 6 && pieces.size() != 7) return std::nullopt;
    for (std::size_t i = 0; i < 6; ++i) {
        if (pieces[i].find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
    }
    Place place;
    place.address = pieces[0];
    place.serverPublicKey = pieces[1];
    place.dns = pieces[2];
    place.endpoint = pieces[3];
    place.grant = pieces[4];
    place.until = pieces[5];
    if (pieces.size() == 7) place.presharedKey = pieces[6];
    return place;
}

}  // namespace qm
