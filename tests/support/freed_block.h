// What a heap block held at the moment it was freed: the way a test sees that a secret was
// zeroed by its owner however the owner's scope ended, without touching freed memory. Linking
// freed_block.cpp into a test program replaces the global operator new and delete with plain
// malloc and free plus this one look.
#pragma once

#include <cstddef>
#include <optional>

namespace qm::test {

// Watches one block (the first count bytes at its start) until it is freed. One watch at a time.
class FreedBlockWatch {
public:
    FreedBlockWatch() = default;
    ~FreedBlockWatch();
    FreedBlockWatch(const FreedBlockWatch&) = delete;
    FreedBlockWatch& operator=(const FreedBlockWatch&) = delete;

    void watch(const void* block, std::size_t count);
    // Nothing while the block lives; once freed, whether every watched byte was zero then.
    std::optional<bool> zeroWhenFreed() const;
};

}  // namespace qm::test
