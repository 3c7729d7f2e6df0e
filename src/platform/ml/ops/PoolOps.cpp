/*
 * Pools each channel plane by maximum, average or root of summed squares. For each output
 * position, pool() asks windowAt() for the window's bounds and hands them to poolWindow(), which
 * reduces the covered inputs to one value. One to three spatial axes run through the same three
 * nested loops, with the sizes, strides and padding taken from a WindowGeometry.
 */
#include "platform/ml/ops/BuiltinOps.hpp"
#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/ops/WindowGeometry.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"

#include <cmath>
#include <limits>

namespace sonvale::platform::ml {

using mil::DType;
using namespace kernels;

namespace {

enum class Pooling { max, average, l2 };

// The clipped bounds, with end exclusive, decide which inputs are read. The padded count serves
// only as a divisor for averages.
struct Window {
    std::array<std::int64_t, 3> begin, end; // clipped to the input
    std::int64_t paddedCount;               // positions inside the padded input
};

Window windowAt(const WindowGeometry &g, std::int64_t o0, std::int64_t o1, std::int64_t o2) {
    const std::array<std::int64_t, 3> o{o0, o1, o2};
    Window window{};
    window.paddedCount = 1;
    for (std::size_t d = 0; d < 3; ++d) {
        // With input 5, kernel 3, stride 2 and padding 1 on both sides, position 0 spans -1 to 2:
        // it reads inputs 0 and 1, and its padded count is 2 - (-1) = 3.
        const std::int64_t start = o[d] * g.stride[d] - g.padBefore[d];
        const std::int64_t stop = start + g.kernel[d];
        window.begin[d] = std::max<std::int64_t>(start, 0);
        window.end[d] = std::min(stop, g.input[d]);
        // A ceil-mode window may run past the padding as well; those positions never count.
        window.paddedCount *= std::min(stop, g.input[d] + g.padAfter[d]) - start;
    }
    return window;
}

float poolWindow(const float *channel, const WindowGeometry &g, const Window &w, Pooling kind, bool excludePadding) {
    // Negative infinity gives way to any finite input. It is also the result of a maximum over a
    // window that covers no input.
    double accumulated = kind == Pooling::max ? -std::numeric_limits<double>::infinity() : 0.0;
    std::int64_t inside = 0;
    for (std::int64_t i0 = w.begin[0]; i0 < w.end[0]; ++i0)
        for (std::int64_t i1 = w.begin[1]; i1 < w.end[1]; ++i1)
            for (std::int64_t i2 = w.begin[2]; i2 < w.end[2]; ++i2) {
                // The plane is stored row-major: with input sizes 1, 4, 5, position (0, 2, 3) is
                // element (0 * 4 + 2) * 5 + 3 = 13.
                const double v = channel[(i0 * g.input[1] + i1) * g.input[2] + i2];
                if (kind == Pooling::max)
                    accumulated = std::max(accumulated, v);
                else
                    accumulated += kind == Pooling::l2 ? v * v : v;
                ++inside;
            }
    // The root is taken of the plain sum, not of a mean, so 3 and 4 give 5 and no divisor is
    // involved.
    if (kind == Pooling::l2)
        return static_cast<float>(std::sqrt(accumulated));
    if (kind == Pooling::average) {
        // Values 4 and 8 beside one padded position average to 6 when padding is excluded and to
        // 12 / 3 = 4 otherwise. A count of zero yields 0.
        const std::int64_t count = excludePadding ? inside : w.paddedCount;
        return count > 0 ? static_cast<float>(accumulated / static_cast<double>(count)) : 0.0f;
    }
    return static_cast<float>(accumulated);
}

KernelOutputs pool(const OpContext &context, Pooling kind) {
    const Tensor &x = context.input("x");
    if (x.rank() < 3 || x.rank() > 5)
        throw KernelError("pooling needs x of rank 3 to 5, got " + shapeText(x.shape()));
    const Shape spatial(x.shape().begin() + 2, x.shape().end());
    const Shape kernel = context.ints("kernel_sizes");
    const WindowGeometry g = forwardWindow(context, spatial, kernel, context.boolOr("ceil_mode", false));
    const bool excludePadding = context.boolOr("exclude_padding_from_average", false);
    const std::int64_t planes = x.shape()[0] * x.shape()[1];
    const std::int64_t inPlane = g.inputCount(), outPlane = g.outputCount();
    std::vector<float> out(static_cast<std::size_t>(elementCount({planes, outPlane})));
    const FloatView xs(x);
    for (std::int64_t p = 0; p < planes; ++p) {
        const float *channel = xs.data() + p * inPlane;
        // The loops visit output positions in row-major order, so advancing the pointer by one is
        // enough.
        float *target = out.data() + p * outPlane;
        for (std::int64_t o0 = 0; o0 < g.output[0]; ++o0)
            for (std::int64_t o1 = 0; o1 < g.output[1]; ++o1)
                for (std::int64_t o2 = 0; o2 < g.output[2]; ++o2)
                    *target++ = poolWindow(channel, g, windowAt(g, o0, o1, o2), kind, excludePadding);
    }
    Shape shape{x.shape()[0], x.shape()[1]};
    for (auto extent : g.outputShape())
        shape.push_back(extent);
    return {Tensor::floats(x.isFloat() ? x.dtype() : DType::fp32, std::move(shape), std::move(out))};
}

} // namespace

void registerPoolOps(OpRegistry &registry) {
    // Each lambda only fixes the pooling kind, so all three operations share the same checks and
    // loops.
    registry.add("max_pool", 15, [](const OpContext &context) { return pool(context, Pooling::max); });
    registry.add("avg_pool", 15, [](const OpContext &context) { return pool(context, Pooling::average); });
    registry.add("l2_pool", 15, [](const OpContext &context) { return pool(context, Pooling::l2); });
}

} // namespace sonvale::platform::ml
