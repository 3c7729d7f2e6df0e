#pragma once

#include <cstdint>

namespace sonvale::platform::ml {

// How much memory the values of one prediction may hold at once. Model files are untrusted: a few
// hundred bytes of program can ask for tensors of gigabytes, each under the per-tensor cap. The
// interpreter keeps the sum of its live values here and kernels ask before making a large output, so
// such a program fails with a clear error instead of exhausting the machine.
class PredictionMemoryBudget {
public:
    // Makes this budget the one of the current thread for its lifetime.
    explicit PredictionMemoryBudget(std::int64_t limitBytes);
    ~PredictionMemoryBudget();
    PredictionMemoryBudget(const PredictionMemoryBudget &) = delete;
    PredictionMemoryBudget &operator=(const PredictionMemoryBudget &) = delete;

    // Values made or dropped by the interpreter; `add` throws `KernelError` once the sum is over the limit.
    void add(std::int64_t bytes);
    void remove(std::int64_t bytes) noexcept;
    std::int64_t liveBytes() const noexcept { return live_; }

    // Asks whether a new value of this size still fits beside the live ones, on the budget of the calling
    // thread; a thread without one (loading, worker threads) is not limited here.
    static void admit(std::int64_t elements, std::int64_t bytesPerElement);

private:
    std::int64_t limit_;
    std::int64_t live_ = 0;
    PredictionMemoryBudget *previous_;

    void check(std::int64_t extraBytes) const;
};

} // namespace sonvale::platform::ml
