#include "connection/watch.h"

namespace qm {

void Watch::start(Clock::time_point now) {
    watching_ = true;
    misses_ = 0;
    next_ = now;
}

void Watch::stop() {
    watching_ = false;
    misses_ = 0;
}

void Watch::heard(bool answered, Clock::time_point now) {
    if (!watching_) return;
    misses_ = answered ? 0 : misses_ + 1;
    next_ = now + (answered || misses_ >= kMisses ? kEvery : kAgain);
}

}  // namespace qm
