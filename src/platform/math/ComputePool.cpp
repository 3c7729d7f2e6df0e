#include "platform/math/ComputePool.hpp"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace sonvale::platform::math {

namespace {

thread_local bool insideLoop = false;

// Waking a sleeping thread takes tens of microseconds or more on a virtual machine, about as long as a
// whole loop of a small network layer. So threads poll for a moment before they sleep: between the
// layers of one prediction, the next loop arrives well within this time.
constexpr auto kPollTime = std::chrono::microseconds(2000);
// Polling only pays while the core would otherwise sit idle. A yield that takes this long means another
// thread was waiting for this core and ran in between: the machine has no core to spare, and every
// further moment of polling is taken from a thread with real work (often one of this pool's own, whose
// loop everyone then waits for). The poller sleeps instead.
constexpr auto kContendedYield = std::chrono::microseconds(30);
// Checks between yields; a yield is a system call, which on a quiet machine would only add system time.
constexpr unsigned kChecksPerYield = 16;

void relaxCore() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// Polls `ready` until it holds (true), or until the poll time is over or the machine turns out to be
// contended (false). Most checks are a few core pauses apart; now and then the core is offered to anyone
// else who wants it, and how long that took tells whether someone did.
template <typename Ready> bool pollFor(Ready ready) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kPollTime;
    for (unsigned round = 1;; ++round) {
        if (ready())
            return true;
        if (round % kChecksPerYield != 0) {
            for (int k = 0; k < 8; ++k)
                relaxCore();
            continue;
        }
        const auto before = Clock::now();
        if (before > deadline)
            return false;
        std::this_thread::yield();
        if (Clock::now() - before > kContendedYield)
            return ready();
    }
}

// Where range `range` of `ranges` over [0, count) begins.
std::int64_t rangeBegin(std::int64_t count, std::int64_t ranges, std::int64_t range) {
    return count * range / ranges;
}

// How many ranges a loop of `count` items with at least `grain` items a range is split into.
std::int64_t rangesFor(std::int64_t count, std::int64_t grain, int threads) {
    return std::min<std::int64_t>(threads, count / std::max<std::int64_t>(grain, 1));
}

// One parallelFor call: its ranges are claimed one by one by whichever thread is free.
struct Loop {
    const LoopBody *body = nullptr;
    std::int64_t count = 0;
    std::int64_t ranges = 0;
    std::atomic<std::int64_t> nextRange{0};
    std::atomic<std::int64_t> unfinished{0};
    std::atomic<int> helpers{0}; // workers that may still touch this loop
    std::mutex mutex;
    std::condition_variable finished;
    std::exception_ptr failure;

    std::int64_t begin(std::int64_t range) const { return rangeBegin(count, ranges, range); }

    // Runs one unclaimed range; false when none is left.
    bool runOne() {
        const std::int64_t range = nextRange.fetch_add(1);
        if (range >= ranges)
            return false;
        try {
            (*body)(begin(range), begin(range + 1));
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure)
                failure = std::current_exception();
        }
        // No lock: a worker that runs a range is a helper, and leaves (under the lock) after its last.
        unfinished.fetch_sub(1);
        return true;
    }

    void leave() {
        std::lock_guard lock(mutex);
        if (helpers.fetch_sub(1) == 1)
            finished.notify_all();
    }

    bool exhausted() const { return nextRange.load() >= ranges; }
    bool done() const { return unfinished.load() == 0 && helpers.load() == 0; }

    void waitUntilDone() {
        pollFor([this] { return done(); });
        // Taking the lock also waits for the helper that left last to let go of the loop.
        std::unique_lock lock(mutex);
        finished.wait(lock, [this] { return done(); });
    }
};

int configuredThreads() {
    // OpenBLAS has already counted the cores this process may use and read its thread variables.
    return std::max(1, openblas_get_num_threads());
}

} // namespace

struct ComputePool::State {
    int threads = 1;
    std::mutex mutex;
    std::condition_variable work;
    // Guarded by `mutex`; a vector, whose storage once grown stays, so posting a loop never allocates.
    std::vector<Loop *> loops;
    int sleepers = 0;      // guarded by `mutex`
    bool stopping = false; // guarded by `mutex`
    std::atomic<std::uint64_t> posted{0};
    std::vector<std::thread> workers;

    void post(Loop *loop) {
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            loops.push_back(loop);
            wake = sleepers > 0;
        }
        posted.fetch_add(1);
        if (wake)
            work.notify_all();
    }

    // After this no worker picks the loop up any more.
    void withdraw(Loop *loop) {
        std::lock_guard lock(mutex);
        loops.erase(std::remove(loops.begin(), loops.end(), loop), loops.end());
    }

    // The oldest loop with ranges left, joined as a helper; null when there is none.
    Loop *join(std::unique_lock<std::mutex> &lock) {
        (void)lock;
        while (!loops.empty()) {
            Loop *loop = loops.front();
            if (!loop->exhausted()) {
                loop->helpers.fetch_add(1);
                return loop;
            }
            loops.erase(loops.begin());
        }
        return nullptr;
    }

    void workerMain() {
        insideLoop = true;
        for (;;) {
            const std::uint64_t seen = posted.load();
            Loop *loop = nullptr;
            {
                std::unique_lock lock(mutex);
                if (stopping)
                    return;
                loop = join(lock);
            }
            if (loop != nullptr) {
                while (loop->runOne()) {
                }
                loop->leave();
                continue;
            }
            if (pollFor([&] { return posted.load() != seen; }))
                continue;
            std::unique_lock lock(mutex);
            ++sleepers;
            work.wait(lock, [&] { return stopping || !loops.empty(); });
            --sleepers;
        }
    }
};

ComputePool &ComputePool::shared() {
    static ComputePool pool(configuredThreads());
    return pool;
}

ComputePool::ComputePool(int threads) : state_(std::make_unique<State>()) {
    state_->threads = std::max(1, threads);
    // Every matrix product is split over this pool's threads; the BLAS's own threads would compete.
    openblas_set_num_threads(1);
    for (int k = 1; k < state_->threads; ++k)
        state_->workers.emplace_back([state = state_.get()] { state->workerMain(); });
}

ComputePool::~ComputePool() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->posted.fetch_add(1);
    state_->work.notify_all();
    for (auto &worker : state_->workers)
        worker.join();
}

int ComputePool::threads() const noexcept {
    return state_->threads;
}

void ComputePool::parallelRanges(std::int64_t count, std::int64_t grain, LoopBody body) {
    run(count, rangesFor(count, grain, state_->threads), body);
}

void ComputePool::rangesOfWork(std::int64_t count, std::int64_t grain, std::int64_t work, LoopBody body) {
    const std::int64_t ranges = rangesFor(count, grain, state_->threads);
    if (work >= kDispatchWork || ranges <= 1 || insideLoop) {
        run(count, ranges, body);
        return;
    }
    for (std::int64_t range = 0; range < ranges; ++range)
        body(rangeBegin(count, ranges, range), rangeBegin(count, ranges, range + 1));
}

void ComputePool::eachIndex(std::int64_t count, LoopBody ranges) {
    run(count, state_->threads > 1 ? count : 1, ranges);
}

void ComputePool::run(std::int64_t count, std::int64_t ranges, LoopBody body) {
    if (count <= 0)
        return;
    if (ranges <= 1 || insideLoop) {
        body(0, count);
        return;
    }
    Loop loop;
    loop.body = &body;
    loop.count = count;
    loop.ranges = ranges;
    loop.unfinished = ranges;
    state_->post(&loop);
    insideLoop = true;
    while (loop.runOne()) {
    }
    insideLoop = false;
    state_->withdraw(&loop);
    loop.waitUntilDone();
    if (loop.failure)
        std::rethrow_exception(loop.failure);
}

} // namespace sonvale::platform::math
