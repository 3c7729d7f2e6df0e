#pragma once

#include "platform/math/LoopBody.hpp"

#include <cstdint>
#include <memory>
#include <type_traits>

namespace sonvale::platform::math {

// The process's threads for dense numeric work: one per core the process may run on (or as many as
// OPENBLAS_NUM_THREADS / OMP_NUM_THREADS allow). Every parallel loop, from every caller, shares them, so
// two models predicting at once split the cores instead of each starting its own set. Matrix products
// run on these threads too: the pool takes the BLAS's own threading over and leaves it at one thread.
class ComputePool {
public:
    static ComputePool &shared();

    explicit ComputePool(int threads);
    ~ComputePool();
    ComputePool(const ComputePool &) = delete;
    ComputePool &operator=(const ComputePool &) = delete;

    // Threads that work on a loop: the workers plus the calling thread.
    int threads() const noexcept;

    // Calls body(begin, end) on contiguous ranges covering [0, count), at most one range per thread and
    // none shorter than `grain` items (except the last), and returns once every range is done. The caller
    // works on its own loop. Runs everything on the calling thread when the loop is too small to split
    // or when called from inside another pool loop. The first exception a range throws is rethrown here
    // after the others have finished. The body is referred to, never copied, so a lambda passed here costs
    // no allocation.
    template <typename Body>
    requires std::is_invocable_v<Body &, std::int64_t, std::int64_t>
    void parallelFor(std::int64_t count, std::int64_t grain, Body &&body) {
        parallelRanges(count, grain, LoopBody(body));
    }

    // Work in multiply-adds below which a loop is not handed to other threads: waking them and waiting
    // for the last to finish costs tens of microseconds on a loaded or virtual machine, more than such a
    // loop takes on the calling thread alone.
    static constexpr std::int64_t kDispatchWork = std::int64_t{1} << 19;

    // As parallelFor, for a loop of `work` multiply-adds in all: below kDispatchWork the
    // ranges the loop would be split into run one after another on the calling thread, so every element
    // is computed by the same call as when they are spread over the threads.
    template <typename Body>
    requires std::is_invocable_v<Body &, std::int64_t, std::int64_t>
    void parallelForWork(std::int64_t count, std::int64_t grain, std::int64_t work, Body &&body) {
        rangesOfWork(count, grain, work, LoopBody(body));
    }

    // Calls body(index) for every index in [0, count), each taken by whichever thread is free next: for
    // items of uneven cost, or as many items as threads would leave some threads idle at the end.
    // Otherwise as parallelFor.
    template <typename Body>
    requires std::is_invocable_v<Body &, std::int64_t>
    void parallelForEach(std::int64_t count, Body &&body) {
        eachIndex(count, LoopBody([&body](std::int64_t begin, std::int64_t end) {
                      for (std::int64_t index = begin; index < end; ++index)
                          body(index);
                  }));
    }

private:
    struct State;
    void parallelRanges(std::int64_t count, std::int64_t grain, LoopBody body);
    void rangesOfWork(std::int64_t count, std::int64_t grain, std::int64_t work, LoopBody body);
    // Runs `ranges` (a range of indices each) as parallelForEach does.
    void eachIndex(std::int64_t count, LoopBody ranges);
    void run(std::int64_t count, std::int64_t ranges, LoopBody body);
    std::unique_ptr<State> state_;
};

} // namespace sonvale::platform::math
