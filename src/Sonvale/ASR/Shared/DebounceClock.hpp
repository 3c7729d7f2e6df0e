#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace sonvale {

// The time and the wait behind a debounce timer, so that tests can step time.
class DebounceClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~DebounceClock() = default;

    virtual TimePoint now() const = 0;

    // Blocks until now() reaches `deadline` or `stop` is requested, whichever comes first.
    // TimePoint::max() waits for `stop` alone.
    virtual void waitUntil(TimePoint deadline, std::stop_token stop) = 0;

    // The monotonic clock of the machine, shared by every user.
    static std::shared_ptr<DebounceClock> system();
};

} // namespace sonvale
