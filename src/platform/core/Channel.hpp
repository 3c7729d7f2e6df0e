#pragma once

#include <condition_variable>
#include <deque>
#include <cstddef>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>

namespace sonvale::platform {

// A thread-safe stream of values: producers push, one or more consumers pop. Closing ends the stream
// after the values already queued; failing ends it with an error that pop() rethrows once the queued
// values have been taken. Unbounded unless given a capacity: then a push waits while that many values
// are queued, so a fast producer cannot pile up values a slow consumer has yet to take.
template <typename T> class Channel {
public:
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    explicit Channel(std::size_t capacity = unbounded) : capacity_(capacity == 0 ? 1 : capacity) {}

    // Returns false (and drops the value) when the channel is closed, also while waiting for room, or
    // when `stop` is requested while waiting.
    bool push(T value, std::stop_token stop = {}) {
        {
            std::unique_lock lock(mutex_);
            if (!space_.wait(lock, stop, [&] { return closed_ || queue_.size() < capacity_; }) || closed_)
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
        if (!queue_.empty())
            return takeFront(lock);
        if (failure_)
            std::rethrow_exception(failure_);
        return std::nullopt;
    }

    // Non-blocking variant: a queued value or empty.
    std::optional<T> tryPop() {
        std::unique_lock lock(mutex_);
        if (queue_.empty())
            return std::nullopt;
        return takeFront(lock);
    }

    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    T takeFront(std::unique_lock<std::mutex> &lock) {
        T value = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        space_.notify_one();
        return value;
    }

    void finish(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
            closed_ = true;
            failure_ = std::move(error);
        }
        ready_.notify_all();
        space_.notify_all();
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::condition_variable_any space_;
    std::deque<T> queue_;
    bool closed_ = false;
    std::exception_ptr failure_;
};

} // namespace sonvale::platform
