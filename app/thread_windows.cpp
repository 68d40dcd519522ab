#include "app/thread.h"

#include <windows.h>

#include <process.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace qm {

namespace {

unsigned __stdcall runWork(void* argument) {
    const std::unique_ptr<std::function<void()>> work(
        static_cast<std::function<void()>*>(argument));
    try {
        (*work)();
    } catch (...) {
    }
    return 0;
}

}  // namespace

void startDetachedThread(std::size_t stackBytes, std::function<void()> work) {
    auto owner = std::make_unique<std::function<void()>>(std::move(work));
    // _beginthreadex rather than CreateThread, so that the C runtime knows the thread. The size is
    // a reservation: pages are committed only as the stack grows into them.
    const auto handle = _beginthreadex(nullptr, static_cast<unsigned>(stackBytes), runWork,
                                       owner.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) throw std::system_error(errno, std::generic_category(), "no thread");
    owner.release();  // the thread owns it now
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace qm
