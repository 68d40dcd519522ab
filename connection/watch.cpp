#include "connection/watch.h"

namespace qm {

void Watch::start(Clock::time_point now) {
    watching_ = true;
    misses_ = 0;
    answered_ = false;
    next_ = now;
}

void Watch::stop() {
    watching_ = false;
    misses_ = 0;
    answered_ = false;
}

void Watch::heard(bool answered, Clock::time_point now) {
    if (!watching_) return;
    misses_ = answered ? 0 : misses_ + 1;
    answered_ = answered;
    next_ = now + (answered || misses_ >= kMisses ? kEvery : kAgain);
}

}  // namespace qm
