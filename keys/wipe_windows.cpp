#include "keys/wipe.h"

#include <windows.h>

namespace qm {

void wipe(void* buffer, std::size_t count) {
    if (buffer != nullptr && count > 0) SecureZeroMemory(buffer, count);
}

}  // namespace qm
