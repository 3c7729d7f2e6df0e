#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>

namespace sonvale::platform {

// A thread-safe, unbounded stream of values: producers push, one or more consumers pop. Closing ends
// the stream after the values already queued; failing ends it with an error that pop() rethrows once
// the queued values have been taken.
template <typename T> class Channel {
public:
    // Returns false (and drops the value) when the channel is already closed.
    bool push(T value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return false;
            queue_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }

    void close() { finish(nullptr); }
    void fail(std::exception_ptr error) { finish(std::move(error)); }

    // Blocks until a value arrives. Returns empty when the channel is closed and drained, or when
    // `stop` is requested; rethrows the failure of a failed channel once drained.
    std::optional<T> pop(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, stop, [&] { return !queue_.empty() || closed_; });
        if (!queue_.empty()) {
            T value = std::move(queue_.front());
            queue_.pop_front();
            return value;
        }
        if (failure_)
            std::rethrow_exception(failure_);
        return std::nullopt;
    }

    // Non-blocking variant: a queued value or empty.
    std::optional<T> tryPop() {
        std::lock_guard lock(mutex_);
        if (queue_.empty())
            return std::nullopt;
        T value = std::move(queue_.front());
        queue_.pop_front();
        return value;
    }

    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    void finish(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
            closed_ = true;
            failure_ = std::move(error);
        }
        ready_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<T> queue_;
    bool closed_ = false;
    std::exception_ptr failure_;
};

} // namespace sonvale::platform
