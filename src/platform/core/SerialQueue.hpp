#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace sonvale::platform {

// One worker thread running submitted work items in submission order. The destructor runs what was
// already submitted, then joins the worker.
class SerialQueue {
public:
    SerialQueue();
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues `work` and returns at once. An exception escaping `work` is dropped by the queue, so
    // work items must handle their own failures.
    void async(std::function<void()> work);

    // Runs `work` on the queue and waits for its result; exceptions reach the caller. Must not be
    // called from the queue's own thread.
    template <typename F> auto sync(F&& work) -> decltype(work()) {
        std::packaged_task<decltype(work())()> task(std::forward<F>(work));
        auto result = task.get_future();
        async([&task] { task(); });
        return result.get();
    }

    // Waits until everything submitted so far has run.
    void drain();

    bool isCurrentThread() const noexcept { return std::this_thread::get_id() == worker_.get_id(); }

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> items_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace sonvale::platform
