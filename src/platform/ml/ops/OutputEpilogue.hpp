#pragma once

#include <cstdint>

namespace sonvale::platform::ml {
class OpContext;
}

namespace sonvale::platform::ml::kernels {

// What the interpreter folded into an operation from the steps after it: a value of the output's own
// shape to add, then a relu. The operation applies it to each part of its output as it finishes that
// part, while the values are still in cache.
struct OutputEpilogue {
    const float *residual = nullptr; // laid out like the output
    bool relu = false;

    // The epilogue a step was given, checked against the `count` values of its output.
    static OutputEpilogue of(const OpContext &context, std::int64_t count);

    bool empty() const noexcept { return residual == nullptr && !relu; }
    // Applies to `count` output values at `out`, which start `offset` values into the output.
    void apply(float *out, std::int64_t offset, std::int64_t count) const noexcept;
    // Applies to the whole output, spread over the compute pool.
    void applyToAll(float *out, std::int64_t count) const;
};

} // namespace sonvale::platform::ml::kernels
