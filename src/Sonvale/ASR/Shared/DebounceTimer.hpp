#pragma once

#include "Sonvale/ASR/Shared/DebounceClock.hpp"

#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace sonvale {

// One worker thread that runs debounce timers one after another: each waits on the clock for its
// deadline and then runs its action, unless it was cancelled first. Starting a timer replaces one that
// has not begun waiting yet.
//
// The thread keeps everything it touches in state it shares with the timer object, because the timer's
// owner may be destroyed by the action itself (the action may hold the last reference to it). The
// destructor therefore joins the thread, except when it runs on that thread: then the thread is let go
// and ends as soon as the action returns.
class DebounceTimer {
public:
    // Runs on the timer's thread; `cancelled` reports a cancellation that arrived after the wait.
    using Action = std::function<void(const std::stop_token &cancelled)>;

    explicit DebounceTimer(std::shared_ptr<DebounceClock> clock);
    ~DebounceTimer();
    DebounceTimer(const DebounceTimer &) = delete;
    DebounceTimer &operator=(const DebounceTimer &) = delete;

    // Schedules `action` for `deadline` and returns at once; requesting a stop on the returned source
    // cancels the timer: a cancelled wait ends early and the action does not run.
    std::stop_source start(DebounceClock::TimePoint deadline, Action action);

    const std::shared_ptr<DebounceClock> &clock() const noexcept { return clock_; }

private:
    struct State;
    static void runTimers(const std::shared_ptr<State> &state);

    std::shared_ptr<DebounceClock> clock_;
    std::shared_ptr<State> state_;
    std::thread worker_;
};

} // namespace sonvale
