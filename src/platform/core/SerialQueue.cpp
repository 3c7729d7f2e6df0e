/*
 * Passes work items through a mutex-guarded deque to one worker thread, which runs them with the
 * lock released, so an item may itself call async().
 */
#include "platform/core/SerialQueue.hpp"

namespace sonvale::platform {

// worker_ is declared last, so the other members already exist when run() starts using them.
SerialQueue::SerialQueue() : worker_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::drain() {
    sync([] {});
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> item;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !items_.empty(); });
            // The wait ends with an empty queue only when stopping, so remaining items run first.
            if (items_.empty())
                return;
            item = std::move(items_.front());
            items_.pop_front();
        }
        try {
            item();
        } catch (...) {
            // Work items own their failures; one that escapes must not take the queue down.
        }
    }
}

} // namespace sonvale::platform
