/*
 * Counts overlapping predictions once: runs from 0 to 3 s and from 2 to 5 s add 5 s, not 6.
 */
#include "support/PredictionClock.hpp"

namespace sonvale::bench {

void PredictionClock::begin() {
    std::lock_guard lock(mutex_);
    if (running_++ == 0)
        since_ = Clock::now();
}

void PredictionClock::end() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0)
        busy_ += Clock::now() - since_;
}

double PredictionClock::busySeconds() const {
    std::lock_guard lock(mutex_);
    return std::chrono::duration<double>(busy_).count();
}

void PredictionClock::reset() {
    std::lock_guard lock(mutex_);
    // Reset between predictions: running_ and since_ stay, so one in flight would still add its
    // time from before.
    busy_ = {};
}

} // namespace sonvale::bench
