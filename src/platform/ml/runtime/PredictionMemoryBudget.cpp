/*
 * Tracks the bytes of a prediction's live values, with a thread-local pointer to the innermost
 * budget for the static admit to consult.
 */
#include "platform/ml/runtime/PredictionMemoryBudget.hpp"

#include "platform/ml/runtime/KernelError.hpp"

#include <string>

namespace sonvale::platform::ml {

namespace {

thread_local PredictionMemoryBudget *currentBudget = nullptr;

std::string mebibytes(std::int64_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

} // namespace

// Budgets nest: the destructor restores the one found here, so they must end in reverse order on
// the thread that made them.
PredictionMemoryBudget::PredictionMemoryBudget(std::int64_t limitBytes)
    : limit_(limitBytes), previous_(currentBudget) {
    currentBudget = this;
}

PredictionMemoryBudget::~PredictionMemoryBudget() {
    currentBudget = previous_;
}

void PredictionMemoryBudget::add(std::int64_t bytes) {
    // The bytes are counted before the check, so they stay counted when it throws, until they are
    // removed.
    live_ += bytes;
    check(0);
}

void PredictionMemoryBudget::remove(std::int64_t bytes) noexcept {
    live_ -= bytes;
}

void PredictionMemoryBudget::admit(std::int64_t elements, std::int64_t bytesPerElement) {
    if (currentBudget == nullptr)
        return;
    // Sizes here are already under the per-tensor cap, so the product cannot overflow.
    currentBudget->check(elements * bytesPerElement);
}

void PredictionMemoryBudget::check(std::int64_t extraBytes) const {
    // A sum exactly at the limit still passes.
    if (live_ + extraBytes > limit_) {
        throw KernelError("the prediction would hold " + mebibytes(live_ + extraBytes) +
                          " of values, over its limit of " + mebibytes(limit_));
    }
}

} // namespace sonvale::platform::ml
