/*
 * Normalizes tensors by mean and variance or by the root of their squares, and applies per-channel
 * activation functions. The kernels read operands from the OpContext, have channelOperand check
 * the optional ones, write every value of an output buffer and return it in the shape of x. Batch
 * norm uses statistics passed in, while instance and layer norm compute theirs from the input.
 * Layer norm runs threaded over contiguous rows when its axes are the last ones, and otherwise
 * collects scattered values through offset tables. The kernels keep no state between calls and are
 * reached through the registry.
 */
#include "platform/ml/ops/BuiltinOps.hpp"
#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/runtime/FloatBufferCache.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace sonvale::platform::ml {

using mil::DType;
using namespace kernels;

namespace {

// Float input keeps its type. Other input yields fp32, because the results are generally
// fractional.
DType normalizationFloatType(const Tensor &x) {
    return x.isFloat() ? x.dtype() : DType::fp32;
}

// An optional per-channel operand checked against its expected length.
std::optional<FloatView> channelOperand(const OpContext &context, const std::string &name, std::int64_t length) {
    // Absence is no error here: the caller falls back to a neutral value or rejects the empty
    // optional itself, as batchNorm does for mean and variance.
    if (!context.has(name))
        return std::nullopt;
    const Tensor &value = context.input(name);
    // Only the number of values is compared, not the shape, so [C] and [1, C, 1] both pass for C
    // channels. Later code indexes the view without bounds checks and depends on this test.
    if (value.count() != length)
        throw KernelError("'" + name + "' " + shapeText(value.shape()) + " needs " + std::to_string(length) +
                          " values");
    return FloatView(value);
}

// The index must lie below the length that channelOperand checked, as nothing is tested here.
float valueOr(const std::optional<FloatView> &values, std::int64_t index, float fallback) {
    return values ? values->data()[index] : fallback;
}

// Mean and biased variance of `count` values read through `at`, in double for long rows.
template <typename At> std::pair<double, double> moments(std::int64_t count, At at) {
    double sum = 0;
    for (std::int64_t k = 0; k < count; ++k)
        sum += at(k);
    const double mean = count ? sum / static_cast<double>(count) : 0.0;
    double squares = 0;
    // The second pass needs the finished mean. For 1, 2, 3, 6 the mean is 3 and the squares add up
    // to 4 + 1 + 0 + 9 = 14, so the variance is 14 / 4 = 3.5.
    for (std::int64_t k = 0; k < count; ++k) {
        const double d = at(k) - mean;
        squares += d * d;
    }
    return {mean, count ? squares / static_cast<double>(count) : 0.0};
}

// Mean and biased variance of a contiguous row, with four partial sums so the additions overlap.
std::pair<double, double> rowMoments(const float *row, std::int64_t count) {
    // The divisions below need a non-zero count. The zeros match what moments() returns for no
    // values.
    if (count == 0)
        return {0.0, 0.0};
    const auto sumOf = [&](auto term) {
        // Each lane adds to its own total, so an addition need not wait for the result of the one
        // just before it.
        double partial[4] = {0, 0, 0, 0};
        std::int64_t k = 0;
        for (; k + 4 <= count; k += 4)
            for (int lane = 0; lane < 4; ++lane)
                partial[lane] += term(row[k + lane]);
        // Left-over values go into the first lane: with 10 values the blocks start at 0 and 4, and
        // values 8 and 9 land here.
        for (; k < count; ++k)
            partial[0] += term(row[k]);
        return (partial[0] + partial[1]) + (partial[2] + partial[3]);
    };
    const double mean = sumOf([](float v) { return double(v); }) / static_cast<double>(count);
    const double squares = sumOf([mean](float v) {
        const double d = v - mean;
        return d * d;
    });
    return {mean, squares / static_cast<double>(count)};
}

// A per-channel operand's values, or `length` copies of the value that leaves x unchanged.
std::vector<float> channelValues(const std::optional<FloatView> &values, std::int64_t length, float neutral) {
    // Filling in neutral values lets scaleRow run one loop without testing for absent operands.
    if (!values)
        return std::vector<float>(static_cast<std::size_t>(length), neutral);
    return std::vector<float>(values->data(), values->data() + length);
}

KernelOutputs batchNorm(const OpContext &context) {
    const Tensor &x = context.input("x");
    if (x.rank() < 2)
        throw KernelError("batch_norm needs x of rank >= 2");
    const std::int64_t batch = x.shape()[0], channels = x.shape()[1];
    const std::int64_t plane = elementCount(Shape(x.shape().begin() + 2, x.shape().end()));
    const auto mean = channelOperand(context, "mean", channels);
    const auto variance = channelOperand(context, "variance", channels);
    if (!mean || !variance)
        throw KernelError("batch_norm needs mean and variance");
    const auto gamma = channelOperand(context, "gamma", channels);
    const auto beta = channelOperand(context, "beta", channels);
    const double epsilon = context.floatOr("epsilon", 1e-5);
    // Folds the whole formula into one multiply and one add per value. With mean 2, variance 4,
    // gamma 3, beta 1 and epsilon ignored, scale is 3 / 2 = 1.5 and shift is 1 - 2 * 1.5 = -2, so
    // x = 4 gives 4, the same as (4 - 2) / 2 * 3 + 1.
    std::vector<float> scales(static_cast<std::size_t>(channels)), shifts(scales.size());
    for (std::int64_t c = 0; c < channels; ++c) {
        scales[c] = static_cast<float>(valueOr(gamma, c, 1.0f) / std::sqrt(double(variance->data()[c]) + epsilon));
        shifts[c] = valueOr(beta, c, 0.0f) - mean->data()[c] * scales[c];
    }
    const FloatView xs(x);
    std::vector<float> out = outputFloats(x.count());
    // Planes are numbered by batch item first and then by channel, so the remainder recovers the
    // channel: with 3 channels, plane 4 is channel 1 of item 1. Each plane has its own part of the
    // output, and scales and shifts are only read.
    parallelRanges(batch * channels, plane, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t planeIndex = begin; planeIndex < end; ++planeIndex) {
            const float scale = scales[planeIndex % channels], shift = shifts[planeIndex % channels];
            const float *source = xs.data() + planeIndex * plane;
            float *target = out.data() + planeIndex * plane;
            for (std::int64_t k = 0; k < plane; ++k)
                target[k] = source[k] * scale + shift;
        }
    });
    return {Tensor::floats(normalizationFloatType(x), x.shape(), std::move(out))};
}

KernelOutputs instanceNorm(const OpContext &context) {
    const Tensor &x = context.input("x");
    if (x.rank() < 3)
        throw KernelError("instance_norm needs x of rank >= 3");
    const std::int64_t batch = x.shape()[0], channels = x.shape()[1];
    const std::int64_t plane = elementCount(Shape(x.shape().begin() + 2, x.shape().end()));
    const auto gamma = channelOperand(context, "gamma", channels);
    const auto beta = channelOperand(context, "beta", channels);
    const double epsilon = context.floatOr("epsilon", 1e-5);
    const FloatView xs(x);
    std::vector<float> out = outputFloats(x.count());
    parallelRanges(batch * channels, plane, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t planeIndex = begin; planeIndex < end; ++planeIndex) {
            const std::int64_t c = planeIndex % channels;
            const float *row = xs.data() + planeIndex * plane;
            // The statistics come from this plane alone, so neither other batch items nor other
            // channels affect the result.
            const auto [mean, variance] = rowMoments(row, plane);
            // Epsilon sits inside the root, so with the default a constant plane divides by the
            // root of epsilon and not by zero.
            const double scale = valueOr(gamma, c, 1.0f) / std::sqrt(variance + epsilon);
            const double shift = valueOr(beta, c, 0.0f);
            float *target = out.data() + planeIndex * plane;
            for (std::int64_t k = 0; k < plane; ++k)
                target[k] = static_cast<float>((row[k] - mean) * scale + shift);
        }
    });
    return {Tensor::floats(normalizationFloatType(x), x.shape(), std::move(out))};
}

// Flat offsets of every index over the given axes, in row-major order of those axes.
std::vector<std::int64_t> offsetsOver(const Shape &shape, const std::vector<std::size_t> &axes, bool complement) {
    // For shape [2, 3, 4] the strides are 12, 4, 1. Axes {0, 2} give extents [2, 4] with steps 12
    // and 1, hence offsets 0, 1, 2, 3, 12, 13, 14, 15. The complement gives extent 3 with step 4,
    // hence 0, 4, 8.
    const Shape strides = rowMajorStrides(shape);
    Shape extents, steps;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        const bool listed = std::find(axes.begin(), axes.end(), d) != axes.end();
        // Takes the listed axes when complement is false and the others when it is true. An axis
        // falls into exactly one of the two sets, so a complement offset plus a listed offset
        // reaches each element once.
        if (listed != complement) {
            extents.push_back(shape[d]);
            steps.push_back(strides[d]);
        }
    }
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(elementCount(extents)));
    forEachBroadcast(extents, {steps}, [&](std::int64_t linear, const std::vector<std::int64_t> &at) {
        offsets[static_cast<std::size_t>(linear)] = at[0];
    });
    return offsets;
}

// Returns sorted, distinct axes, or all of them when 'axes' is absent. trailing() compares them
// position by position and so depends on this order.
std::vector<std::size_t> normalizedAxes(const OpContext &context, std::size_t rank) {
    std::vector<std::size_t> axes;
    if (const auto given = context.intsIfPresent("axes")) {
        for (auto axis : *given)
            axes.push_back(normalizeAxis(axis, rank));
    } else {
        for (std::size_t d = 0; d < rank; ++d)
            axes.push_back(d);
    }
    std::sort(axes.begin(), axes.end());
    // Sorting has put equal axes side by side, which is all adjacent_find looks at. A repeat would
    // also distort the axis count that trailing() works from.
    if (std::adjacent_find(axes.begin(), axes.end()) != axes.end())
        throw KernelError("'axes' repeats an axis");
    return axes;
}

// target = (row - centre) · scale · gamma + beta, in blocks of a fixed length over pointers that do not
// alias, which the compiler vectorizes.
void scaleRow(const float *__restrict row, float *__restrict target, const float *__restrict gamma,
              const float *__restrict beta, std::int64_t length, float centre, float scale) {
    // A constant block length gives the inner loop a fixed trip count. A length of 35 takes two
    // blocks and then three single values in the last loop.
    constexpr std::int64_t block = 16;
    std::int64_t k = 0;
    for (; k + block <= length; k += block)
        for (std::int64_t j = 0; j < block; ++j)
            target[k + j] = (row[k + j] - centre) * scale * gamma[k + j] + beta[k + j];
    for (; k < length; ++k)
        target[k] = (row[k] - centre) * scale * gamma[k] + beta[k];
}

// Normalizes contiguous rows of `length` values, spread over the compute threads.
void normalizeRows(const float *in, float *out, std::int64_t rows, std::int64_t length, double epsilon,
                   const std::optional<FloatView> &gamma, const std::optional<FloatView> &beta) {
    // Built once before the work is split and only read inside it, so all rows share the same
    // copies.
    const std::vector<float> scales = channelValues(gamma, length, 1.0f), shifts = channelValues(beta, length, 0.0f);
    parallelRanges(rows, length, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t r = begin; r < end; ++r) {
            const float *row = in + r * length;
            const auto [mean, variance] = rowMoments(row, length);
            // The statistics stay in double until here and are narrowed only for the float
            // arithmetic of scaleRow.
            const auto scale = static_cast<float>(1.0 / std::sqrt(variance + epsilon));
            const auto centre = static_cast<float>(mean);
            scaleRow(row, out + r * length, scales.data(), shifts.data(), length, centre, scale);
        }
    });
}

// True when the sorted axes are exactly the last ones, so that each group is one contiguous run.
// For rank 4, {2, 3} matches the expected 2 and 3, while {1, 3} fails on 1 against 2. An empty
// list passes.
bool trailing(const std::vector<std::size_t> &axes, std::size_t rank) {
    for (std::size_t k = 0; k < axes.size(); ++k)
        if (axes[k] != rank - axes.size() + k)
            return false;
    return true;
}

KernelOutputs layerNorm(const OpContext &context) {
    const Tensor &x = context.input("x");
    const auto axes = normalizedAxes(context, x.rank());
    // Positions of one group relative to its first element. Their number is how many values are
    // normalized together, and so also how many gamma and beta must hold.
    const auto inner = offsetsOver(x.shape(), axes, false);
    const auto length = static_cast<std::int64_t>(inner.size());
    const auto gamma = channelOperand(context, "gamma", length);
    const auto beta = channelOperand(context, "beta", length);
    const double epsilon = context.floatOr("epsilon", 1e-5);
    const FloatView xs(x);
    std::vector<float> out = outputFloats(x.count());
    if (trailing(axes, x.rank())) {
        // A zero length means x is empty, so the row count becomes 0 without a division by zero.
        normalizeRows(xs.data(), out.data(), length ? x.count() / length : 0, length, epsilon, gamma, beta);
        return {Tensor::floats(normalizationFloatType(x), x.shape(), std::move(out))};
    }
    // Each base is the first element of a group. For shape [2, 3] and axis 0 the bases are 0, 1, 2
    // and inner is 0, 3, so the first group is elements 0 and 3.
    for (const std::int64_t base : offsetsOver(x.shape(), axes, true)) {
        const auto at = [&](std::int64_t k) { return double(xs.data()[base + inner[static_cast<std::size_t>(k)]]); };
        const auto [mean, variance] = moments(length, at);
        const double deviation = std::sqrt(variance + epsilon);
        for (std::int64_t k = 0; k < length; ++k) {
            const double normalized = (at(k) - mean) / deviation;
            // gamma and beta are indexed by position within the group, that is, in row-major order
            // of the normalized axes.
            out[static_cast<std::size_t>(base + inner[static_cast<std::size_t>(k)])] =
                static_cast<float>(normalized * valueOr(gamma, k, 1.0f) + valueOr(beta, k, 0.0f));
        }
    }
    return {Tensor::floats(normalizationFloatType(x), x.shape(), std::move(out))};
}

// Divides by the root of the sum of squares over the last three axes (all axes of a smaller tensor).
KernelOutputs l2Norm(const OpContext &context) {
    const Tensor &x = context.input("x");
    if (x.rank() == 0)
        throw KernelError("l2_norm needs x of rank >= 1");
    // Shape [2, 3, 4, 5] keeps one leading axis, giving 2 groups of 60 values each.
    const std::size_t kept = x.rank() > 3 ? x.rank() - 3 : 0;
    const std::int64_t groups = elementCount(Shape(x.shape().begin(), x.shape().begin() + kept));
    const std::int64_t length = elementCount(Shape(x.shape().begin() + kept, x.shape().end()));
    const double epsilon = context.floatOr("epsilon", 1e-6);
    const FloatView xs(x);
    std::vector<float> out = outputFloats(x.count());
    for (std::int64_t g = 0; g < groups; ++g) {
        const float *row = xs.data() + g * length;
        double squares = 0;
        for (std::int64_t k = 0; k < length; ++k)
            squares += double(row[k]) * row[k];
        // For 3 and 4 the sum is 25, so the results are about 0.6 and 0.8. The default epsilon
        // keeps an all-zero group at zero where 0 / 0 would give NaN.
        const double norm = std::sqrt(squares + epsilon);
        for (std::int64_t k = 0; k < length; ++k)
            out[static_cast<std::size_t>(g * length + k)] = static_cast<float>(row[k] / norm);
    }
    return {Tensor::floats(normalizationFloatType(x), x.shape(), std::move(out))};
}

// Channel-wise parameters along axis 1 of [B, C, *D].
template <typename Function> KernelOutputs perChannel(const OpContext &context, Function function) {
    const Tensor &x = context.input("x");
    if (x.rank() < 2)
        throw KernelError("'" + context.opType() + "' needs x of rank >= 2");
    const std::int64_t batch = x.shape()[0], channels = x.shape()[1];
    const std::int64_t plane = elementCount(Shape(x.shape().begin() + 2, x.shape().end()));
    const auto alpha = channelOperand(context, "alpha", channels);
    const auto beta = channelOperand(context, "beta", channels);
    if (!alpha)
        throw KernelError("'" + context.opType() + "' needs alpha");
    const FloatView xs(x);
    std::vector<float> out = outputFloats(x.count());
    for (std::int64_t n = 0; n < batch; ++n)
        for (std::int64_t c = 0; c < channels; ++c) {
            // With 3 channels and planes of 20 values, item 1 and channel 2 start at (1 * 3 + 2) *
            // 20 = 100.
            const std::int64_t base = (n * channels + c) * plane;
            for (std::int64_t k = 0; k < plane; ++k)
                out[static_cast<std::size_t>(base + k)] =
                    function(xs.data()[base + k], alpha->data()[c], valueOr(beta, c, 1.0f));
        }
    return {Tensor::floats(normalizationFloatType(x), x.shape(), std::move(out))};
}

// Negative values are multiplied by their channel's alpha and the rest pass through: with alpha
// 0.25, -8 becomes -2. The beta argument is ignored.
KernelOutputs prelu(const OpContext &context) {
    return perChannel(context, [](float x, float alpha, float) { return x >= 0 ? x : alpha * x; });
}

KernelOutputs softplusParametric(const OpContext &context) {
    return perChannel(context, [](float x, float alpha, float beta) {
        // Equals alpha * log(1 + exp(z)), rearranged so that the exponent is never positive. At z
        // = 1000 a direct exp(z) would overflow to infinity, while this form gives 0 + 1000.
        const double z = double(beta) * x;
        return static_cast<float>(alpha * (std::log1p(std::exp(-std::fabs(z))) + std::max(z, 0.0)));
    });
}

} // namespace

// The kernels have internal linkage, so this function is their only way out to callers.
void registerNormalizationOps(OpRegistry &registry) {
    registry.add("batch_norm", 15, batchNorm);
    registry.add("instance_norm", 15, instanceNorm);
    registry.add("layer_norm", 15, layerNorm);
    registry.add("l2_norm", 15, l2Norm);
    registry.add("prelu", 15, prelu);
    registry.add("softplus_parametric", 15, softplusParametric);
}

} // namespace sonvale::platform::ml
