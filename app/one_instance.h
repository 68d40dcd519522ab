// One Quillmere per user session: a second start hands its window request to the first, which
// comes to the front, and ends. Two instances would each write the beads the other has open (the
// last one's notes win) and fight over one tunnel. One file per platform.
#pragma once

#include <functional>
#include <memory>

namespace qm {

class OneInstance {
public:
    virtual ~OneInstance() = default;
    // From now until destruction, every later start of the program calls comeForward on a
    // thread of the claim's own (Linux) or brings the window forward itself (Windows).
    virtual void listen(std::function<void()> comeForward) = 0;
    // No more comeForward calls once this returns; the claim itself holds until destruction.
    virtual void stopListening() {}
};

// This start's claim to be the only instance, or null when another instance holds it; that one
// has then been asked to come forward. With no way to tell (no folder for the lock, say) the
// start goes on alone rather than never opening.
std::unique_ptr<OneInstance> claimOneInstance();

}  // namespace qm
