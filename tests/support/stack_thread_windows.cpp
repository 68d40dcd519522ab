#include "tests/support/stack_thread.h"

#include <windows.h>

#include <stdexcept>

namespace qm::test {
namespace {

constexpr unsigned char kPaint = 0xA5;
// Left unpainted at the bottom of the reservation: the system's guard pages live there.
constexpr std::size_t kBottomMargin = 64 * 1024;

struct Job {
    const std::function<void()>* work;
    std::size_t used = 0;
};

// Paints the unused stack below this frame from the top down, as a growing stack would touch
// it, runs the work, then finds the lowest byte the work changed.
__attribute__((noinline)) DWORD WINAPI runWork(void* argument) {
    auto* job = static_cast<Job*>(argument);
    volatile unsigned char top = 0;
    auto* const high = const_cast<unsigned char*>(&top);
    MEMORY_BASIC_INFORMATION region{};
    ::VirtualQuery(high, &region, sizeof region);
    auto* const low = static_cast<unsigned char*>(region.AllocationBase) + kBottomMargin;
    volatile unsigned char* paint = high - 4096;
    while (paint > low) *--paint = kPaint;

    (*job->work)();

    const unsigned char* seen = low;
    while (seen < high && *seen == kPaint) ++seen;
    job->used = static_cast<std::size_t>(high - seen);
    return 0;
}

}  // namespace

std::size_t runOnStack(std::size_t stackBytes, const std::function<void()>& work) {
    Job job{&work};
    HANDLE thread = ::CreateThread(nullptr, stackBytes, runWork, &job,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) throw std::runtime_error("could not start a thread");
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    return job.used;
}

}  // namespace qm::test
