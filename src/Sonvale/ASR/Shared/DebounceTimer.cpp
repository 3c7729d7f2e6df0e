/*
 * Runs delayed actions on one worker thread. start puts a timer in a single waiting slot and wakes
 * the worker, which takes it out, waits for its deadline or cancellation, runs the action if it
 * was not cancelled, and looks at the slot again. The slot, the stop sources and the stopping flag
 * are shared under one mutex, which is not held while waiting or while an action runs, so an
 * action may itself call start.
 */
#include "Sonvale/ASR/Shared/DebounceTimer.hpp"

#include <mutex>
#include <optional>

namespace sonvale {

namespace {

struct Timer {
    DebounceClock::TimePoint deadline;
    DebounceTimer::Action action;
    std::stop_source cancel;
};

} // namespace

struct DebounceTimer::State {
    explicit State(std::shared_ptr<DebounceClock> clock) : clock(std::move(clock)) {}

    const std::shared_ptr<DebounceClock> clock;
    std::mutex mutex;
    // All below guarded by `mutex`.
    std::optional<Timer> next;
    std::optional<std::stop_source> running; // cancels the timer being waited for or run
    std::stop_source idleWake;               // ends the worker's idle wait; replaced after each use
    bool stopping = false;

    // Call with `mutex` held. A stop source cannot be reset once stopped, so a fresh one is put in
    // place for the next idle wait.
    void wakeIdleWorker() {
        idleWake.request_stop();
        idleWake = std::stop_source();
    }
};

void DebounceTimer::runTimers(const std::shared_ptr<State> &state) {
    for (;;) {
        std::optional<Timer> timer;
        std::stop_token idle;
        {
            std::lock_guard lock(state->mutex);
            if (state->stopping)
                return;
            if (state->next) {
                timer = std::move(state->next);
                state->next.reset();
                state->running = timer->cancel;
            } else {
                // The token is taken under the same lock that found the slot empty. A start that
                // follows stops this very token, so its wake-up is not lost even if the wait has
                // not begun.
                idle = state->idleWake.get_token();
            }
        }
        if (!timer) {
            state->clock->waitUntil(DebounceClock::TimePoint::max(), idle);
            continue;
        }
        const auto cancelled = timer->cancel.get_token();
        state->clock->waitUntil(timer->deadline, cancelled);
        // The wait ends for a deadline and for a cancellation alike, so the token tells which it
        // was.
        if (!cancelled.stop_requested())
            timer->action(cancelled);
        // The action and what it captured go before the worker looks at its state again.
        timer.reset();
        std::lock_guard lock(state->mutex);
        state->running.reset();
    }
}

// The worker starts at once and copies `state_`, so `state_` must be declared before `worker_`.
DebounceTimer::DebounceTimer(std::shared_ptr<DebounceClock> clock)
    : clock_(std::move(clock)), state_(std::make_shared<State>(clock_)),
      worker_([state = state_] { runTimers(state); }) {}

DebounceTimer::~DebounceTimer() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        if (state_->next)
            state_->next->cancel.request_stop();
        if (state_->running)
            state_->running->request_stop();
        state_->wakeIdleWorker();
    }
    // A thread cannot join itself.
    if (std::this_thread::get_id() == worker_.get_id())
        worker_.detach();
    else
        worker_.join();
}

std::stop_source DebounceTimer::start(DebounceClock::TimePoint deadline, Action action) {
    Timer timer{deadline, std::move(action), std::stop_source()};
    auto cancel = timer.cancel;
    std::lock_guard lock(state_->mutex);
    // Only the timer still in the slot is cancelled. One already being waited for runs its course
    // unless its own source is stopped, and the new one waits behind it.
    if (state_->next)
        state_->next->cancel.request_stop();
    state_->next = std::move(timer);
    state_->wakeIdleWorker();
    return cancel;
}

} // namespace sonvale
