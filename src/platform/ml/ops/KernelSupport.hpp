#pragma once

#include "platform/math/LoopBody.hpp"
#include "platform/ml/runtime/KernelError.hpp"
#include "platform/ml/runtime/Tensor.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sonvale::platform::ml::kernels {

// An axis in [-rank, rank) made non-negative; throws for any other value.
std::size_t normalizeAxis(std::int64_t axis, std::size_t rank);

// The per-dimension index of row-major position `linear` in `shape`.
std::vector<std::int64_t> unravel(const Shape &shape, std::int64_t linear);

// Drops size-1 dimensions and merges neighbours that every set of strides walks as one, so that loops
// over the result run long contiguous rows: a transpose of [B, T, H, D] to [B, H, T, D] keeps D whole,
// a same-shape broadcast becomes one dimension.
void collapseDimensions(Shape &shape, std::vector<Shape> &strides);

// NumPy broadcasting of two or three shapes; throws when they are incompatible.
Shape broadcastShapes(const Shape &a, const Shape &b);

// Strides to read `shape` as if it had been broadcast to `target` (0 on broadcast dimensions).
Shape broadcastStrides(const Shape &shape, const Shape &target);

// Visits the row-major indices [begin, end) of `shape`, handing the source offsets under each set of
// strides. Fast for the innermost dimension.
template <typename Visit>
void forEachBroadcastIn(const Shape &shape, const std::vector<Shape> &strides, std::int64_t begin, std::int64_t end,
                        Visit &&visit) {
    if (begin >= end)
        return;
    const std::size_t rank = shape.size();
    std::vector<std::int64_t> index = unravel(shape, begin);
    std::vector<std::int64_t> offsets(strides.size(), 0);
    for (std::size_t s = 0; s < strides.size(); ++s)
        for (std::size_t d = 0; d < rank; ++d)
            offsets[s] += index[d] * strides[s][d];
    for (std::int64_t linear = begin; linear < end; ++linear) {
        visit(linear, offsets);
        for (std::size_t d = rank; d-- > 0;) {
            ++index[d];
            for (std::size_t s = 0; s < strides.size(); ++s)
                offsets[s] += strides[s][d];
            if (index[d] < shape[d])
                break;
            for (std::size_t s = 0; s < strides.size(); ++s)
                offsets[s] -= strides[s][d] * shape[d];
            index[d] = 0;
        }
    }
}

// Visits every index of `shape` in row-major order (see forEachBroadcastIn).
template <typename Visit> void forEachBroadcast(const Shape &shape, const std::vector<Shape> &strides, Visit &&visit) {
    std::int64_t total = 1;
    for (auto dim : shape)
        total *= dim;
    forEachBroadcastIn(shape, strides, 0, total, visit);
}

// Outer, axis and inner extents of a shape split around one axis.
struct AxisSplit {
    std::int64_t outer = 1;
    std::int64_t axis = 1;
    std::int64_t inner = 1;
};
AxisSplit splitAround(const Shape &shape, std::size_t axis);

// Result type of a numeric operation on two operands: floating wins over integer.
mil::DType promote(const Tensor &a, const Tensor &b);

// A tensor of the same shape and type class as `like`, from doubles.
Tensor makeLike(mil::DType type, Shape shape, const std::vector<double> &values);

} // namespace sonvale::platform::ml::kernels

namespace sonvale::platform::ml::kernels {

// A new dense tensor whose element at each index of `shape` is x's element at
// `base + Σ index[d] · strides[d]` (strides may be negative or zero). Throws when an offset falls
// outside x. Rows the source holds contiguously are copied whole, and a dimension the source walks
// contiguously that is not the output's innermost is copied in tiles (a transpose).
Tensor stridedCopy(const Tensor &x, const Shape &shape, const Shape &strides, std::int64_t base);

// Elements of x at the given flat offsets, as a tensor of `shape`.
Tensor pick(const Tensor &x, const Shape &shape, const std::vector<std::int64_t> &offsets);

std::int64_t elementCount(const Shape &shape);

// Calls body(begin, end) on ranges of [0, items) spread over the shared compute threads, none holding
// less than a few tens of thousands of elements' work when each item covers `itemSize` elements: below
// that the hand-over costs more than the loop.
void parallelRanges(std::int64_t items, std::int64_t itemSize, math::LoopBody body);

// Working floats of the calling thread, kept from one call to the next so that kernels stop allocating
// after a model's first prediction. A kernel that holds several at once gives each its own `slot`
// (below kScratchSlots); what a slot holds lasts until the thread asks for that slot again.
constexpr std::size_t kScratchSlots = 4;
float *threadScratch(std::size_t slot, std::int64_t floats);

// x = n·ln 2 + r with |r| <= ln 2 / 2 for |x| < 2^22: n rounds to nearest by adding 1.5 · 2^23, which also
// leaves n in the low bits of the sum, and ln 2 comes in two parts, the first exact in n · ln2High.
struct ExpReduction {
    float r;
    std::int32_t n;
};
inline ExpReduction reduceExp(float x) {
    constexpr float log2e = 1.44269504f, ln2High = 0.693359375f, ln2Low = -2.12194440e-4f;
    constexpr float roundingShift = 12582912.0f;
    const float shifted = x * log2e + roundingShift;
    const float n = shifted - roundingShift;
    return {(x - n * ln2High) - n * ln2Low,
            std::bit_cast<std::int32_t>(shifted) - std::bit_cast<std::int32_t>(roundingShift)};
}

// e^r - 1 for |r| <= ln 2 / 2 from its Taylor series; the first term left out is below 2^-30 of the sum.
inline float expm1Reduced(float r) {
    return r + r * r *
                   (1.0f / 2 +
                    r * (1.0f / 6 + r * (1.0f / 24 + r * (1.0f / 120 +
                                                          r * (1.0f / 720 + r * (1.0f / 5040 + r * (1.0f / 40320)))))));
}

// 2^n for n in the normal range [-126, 127].
inline float powerOfTwo(std::int32_t n) {
    return std::bit_cast<float>((n + 127) << 23);
}

// Float e^x - 1 for x <= 64, within about an ulp and without cancellation near 0: 2^n · (e^r - 1) + (2^n - 1).
// Branch-free and NaN-preserving, so loops over it vectorize.
inline float expm1Float(float x) {
    x = x < -30.0f ? -30.0f : x; // e^-30 is below the float spacing at -1
    const auto [r, n] = reduceExp(x);
    const float scale = powerOfTwo(n);
    return scale * expm1Reduced(r) + (scale - 1.0f);
}

// Float e^x within about an ulp over the whole range, overflowing to infinity above ~88.72 and reaching
// the subnormals and 0 below ~-87.3 (2^n is applied in two halves so that neither leaves the normal range).
inline float expFloat(float x) {
    x = x < -104.0f ? -104.0f : x;
    x = x > 89.0f ? 89.0f : x;
    const auto [r, n] = reduceExp(x);
    const std::int32_t half = n >> 1;
    return (1.0f + expm1Reduced(r)) * powerOfTwo(half) * powerOfTwo(n - half);
}

// 1 / (1 + e^-x), taken as e^x / (1 + e^x) for negative x so that e^-x cannot overflow there.
inline float sigmoidFloat(float x) {
    const float e = expFloat(-std::fabs(x));
    const float inverse = 1.0f / (1.0f + e);
    return x >= 0.0f ? inverse : e * inverse;
}

// tanh x = (e^2x - 1) / (e^2x + 1), taken on |x|; it is 1 in float from 9 on.
inline float tanhFloat(float x) {
    const float twice = expm1Float(2.0f * std::min(std::fabs(x), 9.0f));
    return std::copysign(twice / (twice + 2.0f), x);
}

// A tensor's values as floats without copying when it already holds floats.
class FloatView {
public:
    explicit FloatView(const Tensor &tensor);
    const float *data() const noexcept { return data_; }

private:
    std::vector<float> converted_;
    const float *data_;
};

} // namespace sonvale::platform::ml::kernels
