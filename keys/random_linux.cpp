#include "keys/random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace qm {

void randomBytes(void* buffer, std::size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    // getrandom hands out at most 32 MiB per call and may be interrupted by a signal.
    while (count > 0) {
        ssize_t got = getrandom(out, count, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error("this computer gave no random numbers");
        out += got;
        count -= static_cast<std::size_t>(got);
    }
}

}  // namespace qm
