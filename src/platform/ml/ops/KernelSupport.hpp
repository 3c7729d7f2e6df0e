#pragma once

#include "platform/ml/runtime/KernelError.hpp"
#include "platform/ml/runtime/Tensor.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace sonvale::platform::ml::kernels {

// An axis in [-rank, rank) made non-negative; throws for any other value.
std::size_t normalizeAxis(std::int64_t axis, std::size_t rank);

// NumPy broadcasting of two or three shapes; throws when they are incompatible.
Shape broadcastShapes(const Shape &a, const Shape &b);

// Strides to read `shape` as if it had been broadcast to `target` (0 on broadcast dimensions).
Shape broadcastStrides(const Shape &shape, const Shape &target);

// Visits every index of `shape` in row-major order, handing the source offsets under each set of
// strides. Fast for the innermost dimension.
template <typename Visit> void forEachBroadcast(const Shape &shape, const std::vector<Shape> &strides, Visit &&visit) {
    const std::size_t rank = shape.size();
    std::int64_t total = 1;
    for (auto dim : shape)
        total *= dim;
    if (total == 0)
        return;
    std::vector<std::int64_t> index(rank, 0);
    std::vector<std::int64_t> offsets(strides.size(), 0);
    for (std::int64_t linear = 0; linear < total; ++linear) {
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
// `base + Σ index[d] · strides[d]` (strides may be negative or zero). Callers guarantee every offset is
// inside x.
Tensor stridedCopy(const Tensor &x, const Shape &shape, const Shape &strides, std::int64_t base);

// Elements of x at the given flat offsets, as a tensor of `shape`.
Tensor pick(const Tensor &x, const Shape &shape, const std::vector<std::int64_t> &offsets);

std::int64_t elementCount(const Shape &shape);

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
