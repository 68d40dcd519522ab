// Today's date in UTC, the one form every stored or compared date takes in this program and its
// server: "%Y-%m-%d", compared as plain text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace qm {

std::string utcToday();
// The UTC day of a moment, in the same form.
std::string utcDayOf(std::chrono::system_clock::time_point moment);
// The day after a "%Y-%m-%d" day, in the same form; empty when the text is not such a day.
std::string dayAfter(std::string_view day);

}  // namespace qm
