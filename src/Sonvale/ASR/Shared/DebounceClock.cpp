#include "Sonvale/ASR/Shared/DebounceClock.hpp"

#include <condition_variable>
#include <mutex>

namespace sonvale {
namespace {

class SystemDebounceClock final : public DebounceClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    void waitUntil(TimePoint deadline, std::stop_token stop) override {
        // Far deadlines are waited for in slices: a timed wait on a time point near the clock's limit
        // overflows inside the C library.
        constexpr auto slice = std::chrono::hours(1);
        std::mutex mutex;
        std::condition_variable wake;
        std::stop_callback onStop(stop, [&] {
            std::lock_guard guard(mutex);
            wake.notify_all();
        });
        std::unique_lock lock(mutex);
        while (!stop.stop_requested()) {
            const auto current = now();
            if (current >= deadline)
                return;
            wake.wait_until(lock, deadline - current > slice ? current + slice : deadline);
        }
    }
};

} // namespace

std::shared_ptr<DebounceClock> DebounceClock::system() {
    static const auto clock = std::make_shared<SystemDebounceClock>();
    return clock;
}

} // namespace sonvale
