#include "tests/support/freed_block.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace qm::test {
namespace {

std::atomic<const void*> watched{nullptr};
std::atomic<std::size_t> watchedCount{0};
// 0: nothing seen yet, 1: freed all zero, 2: freed with a byte left.
std::atomic<int> seen{0};

void look(void* block) noexcept {
    if (block == nullptr || block != watched.load()) return;
    const auto* bytes = static_cast<const unsigned char*>(block);
    bool zero = true;
    for (std::size_t i = 0; i < watchedCount.load(); ++i) zero = zero && bytes[i] == 0;
    seen = zero ? 1 : 2;
    watched = nullptr;
}

void* take(std::size_t count) {
    if (void* block = std::malloc(count == 0 ? 1 : count)) return block;
    throw std::bad_alloc();
}

}  // namespace

FreedBlockWatch::~FreedBlockWatch() { watched = nullptr; }

void FreedBlockWatch::watch(const void* block, std::size_t count) {
    watchedCount = count;
    seen = 0;
    watched = block;
}

std::optional<bool> FreedBlockWatch::zeroWhenFreed() const {
    if (seen == 0) return std::nullopt;
    return seen == 1;
}

}  // namespace qm::test

void* operator new(std::size_t count) { return qm::test::take(count); }
void* operator new[](std::size_t count) { return qm::test::take(count); }
void operator delete(void* block) noexcept {
    qm::test::look(block);
    std::free(block);
}
void operator delete[](void* block) noexcept {
    qm::test::look(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    qm::test::look(block);
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    qm::test::look(block);
    std::free(block);
}
void* operator new(std::size_t count, const std::nothrow_t&) noexcept {
    return std::malloc(count == 0 ? 1 : count);
}
void* operator new[](std::size_t count, const std::nothrow_t&) noexcept {
    return std::malloc(count == 0 ? 1 : count);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    qm::test::look(block);
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    qm::test::look(block);
    std::free(block);
}
