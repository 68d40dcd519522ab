// How this run of the program began. The program reads no other argument: the marker below, which
// its own start entry gives it at login, chooses only how it opens, never what it trusts or
// where it connects.
#pragma once

#include <string_view>

namespace qm {

enum class StartKind {
    byHand,   // the person opened it: the window comes up, nothing else happens
    atLogin,  // its start entry opened it when the person logged in
};

// What the start entry puts after the program's path.
inline constexpr std::string_view kAtLoginMarker = "--at-login";

// At login only for exactly the marker alone; anything else is an ordinary start, as before.
StartKind startKindOf(int argc, const char* const* argv);

}  // namespace qm
