#pragma once

#include "Sonvale/ASR/Shared/DebounceClock.hpp"
#include "support/Patience.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace sonvale::testing {

// A debounce clock whose time moves only when a test advances it. It also knows who is waiting on it,
// so a test can wait until timer threads have settled instead of sleeping.
class SteppedDebounceClock final : public DebounceClock {
public:
    static constexpr auto kGuard = kPatience; // only ever reached when a test fails

    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void waitUntil(TimePoint deadline, std::stop_token stop) override {
        // Made before the lock is taken and ended after it is released: the callback takes the lock.
        std::stop_callback onStop(stop, [this] {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        const Waiter self{deadline, stop};
        waiters_.push_back(&self);
        changed_.notify_all();
        changed_.wait(lock, [&] { return stop.stop_requested() || now_ >= deadline; });
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
        changed_.notify_all();
    }

    void advance(std::chrono::nanoseconds step) {
        std::lock_guard lock(mutex_);
        now_ += step;
        changed_.notify_all();
    }

    // True once exactly `threads` waits are asleep: their deadline is ahead and nobody stopped them.
    // A timer thread that has work to do is not asleep, so this also waits for that work to finish.
    bool settles(size_t threads) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGuard, [&] {
            return waiters_.size() == threads && std::all_of(waiters_.begin(), waiters_.end(), [&](const Waiter *w) {
                       return w->deadline > now_ && !w->stop.stop_requested();
                   });
        });
    }

    // True once nobody waits on the clock.
    bool empties() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGuard, [&] { return waiters_.empty(); });
    }

    size_t waiterCount() const {
        std::lock_guard lock(mutex_);
        return waiters_.size();
    }

private:
    struct Waiter {
        TimePoint deadline;
        std::stop_token stop;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    TimePoint now_{};
    std::vector<const Waiter *> waiters_;
};

} // namespace sonvale::testing
