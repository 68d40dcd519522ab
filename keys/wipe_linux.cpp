#include "keys/wipe.h"

#include <string.h>

namespace qm {

void wipe(void* buffer, std::size_t count) {
    if (buffer != nullptr && count > 0) explicit_bzero(buffer, count);
}

}  // namespace qm
