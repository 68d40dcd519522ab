#include "app/login_switch.h"

#include <exception>

#include "app/login_start.h"

namespace qm {

namespace {

constexpr char kOnAtLogin[] = "on-at-login";

void keep(Bead& bead, bool on) {
    if (on) {
        bead.set(kOnAtLogin, "1");
    } else {
        bead.erase(kOnAtLogin);
    }
}

}  // namespace

bool onAtLogin(const Bead& bead) { return bead.get(kOnAtLogin) == "1"; }

void setOnAtLogin(Bead& bead, bool on, const std::filesystem::path& program) {
    std::exception_ptr failure;
    try {
        if (on) {
            writeLoginStart(program);
        } else {
            removeLoginStart();
        }
    } catch (...) {
        failure = std::current_exception();
        // Half a switch is no switch: an older entry that a failed write left goes too.
        if (on) {
            try {
                removeLoginStart();
            } catch (...) {
                // Told below by what is still there.
            }
        }
    }
    keep(bead, failure ? loginStartPresent() : on);
    if (failure) std::rethrow_exception(failure);
}

void settleOnAtLogin(Bead& bead) {
    const bool present = loginStartPresent();
    if (onAtLogin(bead) != present) keep(bead, present);
}

}  // namespace qm
