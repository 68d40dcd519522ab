// A small file of root's read whole, up to a cap, by code that must believe nothing a user could
// have written (Linux only).
#pragma once

#include <cstddef>
#include <string>

namespace qm {

struct RootFile {
    enum class State { Read, Missing, Unopened, NotRoots };
    State state = State::Unopened;
    // When read: at most one byte past the cap, so that a file far too long tells from one
    // that just fits.
    std::string text;
};

// The file at `path`, not followed through a link, believed only when it is a regular file
// owned by root that neither its group nor others may write.
RootFile readRootFile(const char* path, std::size_t most);

}  // namespace qm
