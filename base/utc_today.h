// Today's date in UTC, the one form every stored or compared date takes in this program and its
// server: "%Y-%m-%d", compared as plain text.
#pragma once

#include <chrono>
#include <string>

namespace qm {

std::string utcToday();
// The UTC day of a moment, in the same form.
std::string utcDayOf(std::chrono::system_clock::time_point moment);

}  // namespace qm
