// Today's date in UTC, the one form every stored or compared date takes in this program and its
// server: "%Y-%m-%d", compared as plain text.
#pragma once

#include <string>

namespace qm {

std::string utcToday();

}  // namespace qm
