#include "tests/support/stack_thread.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace qm::test {
namespace {

constexpr unsigned char kPaint = 0xA5;

void* runWork(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

}  // namespace

std::size_t runOnStack(std::size_t stackBytes, const std::function<void()>& work) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    stackBytes = (stackBytes + page - 1) / page * page;
    // Our own memory, so it can be painted before and read after; a guard page below it makes
    // an overflow crash as it would on a stack the library made.
    void* mapping = ::mmap(nullptr, stackBytes + page, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) throw std::runtime_error("no memory for a thread's stack");
    auto* const guard = static_cast<unsigned char*>(mapping);
    unsigned char* const stack = guard + page;
    ::mprotect(guard, page, PROT_NONE);
    std::memset(stack, kPaint, stackBytes);

    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstack(&attributes, stack, stackBytes);
    pthread_t thread;
    const int failed =
        ::pthread_create(&thread, &attributes, runWork, const_cast<std::function<void()>*>(&work));
    ::pthread_attr_destroy(&attributes);
    if (failed != 0) {
        ::munmap(mapping, stackBytes + page);
        throw std::runtime_error("could not start a thread");
    }
    ::pthread_join(thread, nullptr);

    std::size_t untouched = 0;
    while (untouched < stackBytes && stack[untouched] == kPaint) ++untouched;
    ::munmap(mapping, stackBytes + page);
    return stackBytes - untouched;
}

}  // namespace qm::test
