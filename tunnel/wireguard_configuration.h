// The text WireGuard is configured with, and the file it is written to.
#pragma once

#include <filesystem>
#include <string_view>

#include "keys/secret_text.h"
#include "base/place.h"

namespace qm {

// Neither validates nor throws: the place has passed usable(), so no field holds a line break.
SecretText wireGuardConfiguration(std::string_view privateKey, const Place& place, bool strict);

// The program folder's "Quillmere.conf"; its base name is the tunnel's name for WireGuard.
std::filesystem::path configurationPath();

// Shreds the configuration file and any "Quillmere.conf.new" a broken write left beside it;
// throws "could not delete Quillmere.conf" when the keys are still on the disk.
void shredConfiguration();

}  // namespace qm
