#pragma once

#include "platform/ml/runtime/Tensor.hpp"

#include <array>
#include <cstdint>

namespace sonvale::platform::ml {
class OpContext;
}

namespace sonvale::platform::ml::kernels {

// Sliding-window geometry of a convolution or pooling over one to three spatial axes. Arrays always hold
// three axes: unused leading axes have size 1, kernel 1, stride 1 and no padding, so kernels need a
// single three-deep loop whatever the rank.
struct WindowGeometry {
    static constexpr std::size_t axes = 3;
    std::size_t spatialRank = 0;
    std::array<std::int64_t, axes> input{1, 1, 1};
    std::array<std::int64_t, axes> kernel{1, 1, 1};
    std::array<std::int64_t, axes> stride{1, 1, 1};
    std::array<std::int64_t, axes> dilation{1, 1, 1};
    std::array<std::int64_t, axes> padBefore{0, 0, 0};
    std::array<std::int64_t, axes> padAfter{0, 0, 0};
    std::array<std::int64_t, axes> output{1, 1, 1};

    std::int64_t effectiveKernel(std::size_t axis) const { return (kernel[axis] - 1) * dilation[axis] + 1; }
    std::int64_t inputCount() const { return input[0] * input[1] * input[2]; }
    std::int64_t kernelCount() const { return kernel[0] * kernel[1] * kernel[2]; }
    std::int64_t outputCount() const { return output[0] * output[1] * output[2]; }
    // The output's spatial extents, as many as the input has.
    Shape outputShape() const;
};

// Reads `strides`, `dilations`, `pad_type` and `pad` for a window of `kernel` over the trailing
// `kernel.size()` axes of `spatial`, and works out the padding and the output extents.
// `ceilMode` rounds the output size up as pooling's `ceil_mode` asks.
WindowGeometry forwardWindow(const OpContext &context, const Shape &spatial, const Shape &kernel, bool ceilMode = false);

// The same operands for a transposed convolution, whose output grows by the stride: `spatial` is the
// input; the output comes from `output_shape` when given.
WindowGeometry transposedWindow(const OpContext &context, const Shape &spatial, const Shape &kernel);

} // namespace sonvale::platform::ml::kernels
