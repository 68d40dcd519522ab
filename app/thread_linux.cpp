#include "app/thread.h"

#include <pthread.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace qm {

namespace {

void* runWork(void* argument) {
    const std::unique_ptr<std::function<void()>> work(
        static_cast<std::function<void()>*>(argument));
    try {
        (*work)();
    } catch (...) {
    }
    return nullptr;
}

}  // namespace

void startDetachedThread(std::size_t stackBytes, std::function<void()> work) {
    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes); error != 0) {
        throw std::system_error(error, std::generic_category(), "no thread");
    }
    const std::unique_ptr<pthread_attr_t, int (*)(pthread_attr_t*)> owned(&attributes,
                                                                          pthread_attr_destroy);
    int error = pthread_attr_setstacksize(&attributes, stackBytes);
    if (error == 0) error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (error != 0) throw std::system_error(error, std::generic_category(), "no thread");
    auto owner = std::make_unique<std::function<void()>>(std::move(work));
    pthread_t thread;
    error = pthread_create(&thread, &attributes, runWork, owner.get());
    if (error != 0) throw std::system_error(error, std::generic_category(), "no thread");
    owner.release();  // the thread owns it now
}

}  // namespace qm
