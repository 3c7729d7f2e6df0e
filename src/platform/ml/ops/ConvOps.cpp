/*
 * Computes convolutions over one to three spatial axes, transposed convolutions, and a fused
 * convolution, magnitude and max pooling. The plain form checks its operands, derives a window
 * geometry and picks a depthwise, Winograd, pointwise or column-buffer path; bias and folded-in
 * output steps follow in that order. The transposed form runs its matrix product first and then
 * scatters the result into the output. The fused form reuses the column product on short stretches
 * of the map. Scratch slot 0 holds column buffers and slot 1 the fused form's map, since both are
 * in use on one thread at once.
 */
#include "platform/math/ComputePool.hpp"
#include "platform/math/MatrixProduct.hpp"
#include "platform/ml/ops/BuiltinOps.hpp"
#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/ops/OutputEpilogue.hpp"
#include "platform/ml/ops/WindowGeometry.hpp"
#include "platform/ml/ops/WinogradConvolution.hpp"
#include "platform/ml/runtime/FloatBufferCache.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace sonvale::platform::ml {

using mil::DType;
using namespace kernels;

namespace {

// Floats of column buffer per product: small enough to stay in the core's cache while the BLAS packs it.
constexpr std::int64_t kColumnBudget = 1 << 17;

// Multiply-adds below which a loop is not worth handing to another thread.
constexpr std::int64_t kMinimumTaskWork = 1 << 16;

// Writes the m × n product into `c`. Callers count on `c` being overwritten rather than added to,
// because they pass scratch and output buffers they have not cleared.
void gemm(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, const float *a,
          std::int64_t lda, const float *b, std::int64_t ldb, float *c, std::int64_t ldc) {
    math::multiply(m, n, k, {a, lda, transposeA}, {b, ldb, transposeB}, c, ldc);
}

// Output positions o along one axis whose input position o·s − pad + offset falls inside [0, size).
struct ValidRange {
    std::int64_t begin, end;
};
// With offset −1, stride 2, size 5 and 3 outputs the range is [1, 3): output 0 would read input
// −1, while outputs 1 and 2 read inputs 1 and 3.
ValidRange validOutputs(std::int64_t offset, std::int64_t stride, std::int64_t size, std::int64_t outputs) {
    // o·s + offset >= 0  and  o·s + offset < size
    std::int64_t begin = offset >= 0 ? 0 : (-offset + stride - 1) / stride;
    // A tap lying wholly past the input gets an end of 0, which the clamp below turns into an
    // empty range.
    std::int64_t end = size - offset <= 0 ? 0 : (size - offset + stride - 1) / stride;
    // Keeps 0 <= begin <= end <= outputs, so callers can loop or fill over the range without
    // further tests, even when no output is valid.
    begin = std::min(begin, outputs);
    end = std::clamp(end, begin, outputs);
    return {begin, end};
}

// Spreads one channel's padded windows into rows of `columns` (one row per kernel tap, one column per
// output position), zero where a tap reads padding. Only output positions [first, end) are written, so a
// large map can go through the GEMM in cache-sized parts.
void im2col(const float *channel, const WindowGeometry &g, std::int64_t first, std::int64_t end, float *columns) {
    // Positions are flat indices over all three output axes, with `width` of them to a line of the
    // last axis.
    const std::int64_t width = g.output[2], positions = end - first;
    for (std::int64_t k0 = 0; k0 < g.kernel[0]; ++k0)
        for (std::int64_t k1 = 0; k1 < g.kernel[1]; ++k1)
            for (std::int64_t k2 = 0; k2 < g.kernel[2]; ++k2) {
                // Shifted back by `first`, so absolute output positions index the row although the
                // buffer holds just the positions from `first` on.
                float *row = columns + ((k0 * g.kernel[1] + k1) * g.kernel[2] + k2) * positions - first;
                const std::int64_t off2 = k2 * g.dilation[2] - g.padBefore[2];
                const ValidRange r2 = validOutputs(off2, g.stride[2], g.input[2], width);
                for (std::int64_t position = first; position < end;) {
                    const std::int64_t line = position / width, lineStart = line * width;
                    const std::int64_t from = position - lineStart, to = std::min(end - lineStart, width);
                    // Advanced before the work is done, because the `continue` for lines in the
                    // padding would otherwise repeat the same line forever.
                    position = lineStart + to;
                    const std::int64_t o0 = line / g.output[1], o1 = line % g.output[1];
                    const std::int64_t i0 = o0 * g.stride[0] - g.padBefore[0] + k0 * g.dilation[0];
                    const std::int64_t i1 = o1 * g.stride[1] - g.padBefore[1] + k1 * g.dilation[1];
                    float *out = row + lineStart;
                    // The two outer coordinates are fixed for the whole line, so if either falls
                    // in the padding the entire piece is zero.
                    if (i0 < 0 || i0 >= g.input[0] || i1 < 0 || i1 >= g.input[1]) {
                        std::fill(out + from, out + to, 0.0f);
                        continue;
                    }
                    const float *in = channel + (i0 * g.input[1] + i1) * g.input[2];
                    // Cuts the tap's valid range down to this piece. Zeros before it, input values
                    // inside it and zeros after it together write every column of the piece, which
                    // the reused scratch buffer needs.
                    const std::int64_t valid0 = std::clamp(r2.begin, from, to), valid1 = std::clamp(r2.end, valid0, to);
                    std::fill(out + from, out + valid0, 0.0f);
                    // At stride 1 neighbouring outputs read neighbouring inputs, so the row is one
                    // contiguous copy.
                    if (g.stride[2] == 1)
                        std::copy(in + valid0 + off2, in + valid1 + off2, out + valid0);
                    else
                        for (std::int64_t o2 = valid0; o2 < valid1; ++o2)
                            out[o2] = in[o2 * g.stride[2] + off2];
                    std::fill(out + valid1, out + to, 0.0f);
                }
            }
}

// Dilation needs no test: it spaces taps apart, and a kernel of extent 1 has a single tap per
// axis. When this holds, the input planes already are the matrix that im2col would build.
bool isPointwise(const WindowGeometry &g) {
    for (std::size_t d = 0; d < WindowGeometry::axes; ++d)
        if (g.kernel[d] != 1 || g.stride[d] != 1 || g.padBefore[d] != 0 || g.padAfter[d] != 0)
            return false;
    return true;
}

// One output channel of a depthwise convolution, accumulated tap by tap over contiguous rows.
void depthwiseChannel(const float *in, const float *taps, const WindowGeometry &g, float *out) {
    // The taps below add into the plane, so it has to start at zero.
    std::fill(out, out + g.outputCount(), 0.0f);
    for (std::int64_t k0 = 0; k0 < g.kernel[0]; ++k0)
        for (std::int64_t k1 = 0; k1 < g.kernel[1]; ++k1)
            for (std::int64_t k2 = 0; k2 < g.kernel[2]; ++k2) {
                const float tap = taps[(k0 * g.kernel[1] + k1) * g.kernel[2] + k2];
                const std::int64_t off2 = k2 * g.dilation[2] - g.padBefore[2];
                // Limiting the loop to valid outputs beforehand keeps bounds tests out of the
                // innermost loop; outputs left out would have read padding, which adds nothing.
                const ValidRange r2 = validOutputs(off2, g.stride[2], g.input[2], g.output[2]);
                for (std::int64_t o0 = 0; o0 < g.output[0]; ++o0) {
                    const std::int64_t i0 = o0 * g.stride[0] - g.padBefore[0] + k0 * g.dilation[0];
                    if (i0 < 0 || i0 >= g.input[0])
                        continue;
                    for (std::int64_t o1 = 0; o1 < g.output[1]; ++o1) {
                        const std::int64_t i1 = o1 * g.stride[1] - g.padBefore[1] + k1 * g.dilation[1];
                        if (i1 < 0 || i1 >= g.input[1])
                            continue;
                        const float *row = in + (i0 * g.input[1] + i1) * g.input[2];
                        float *target = out + (o0 * g.output[1] + o1) * g.output[2];
                        const std::int64_t s = g.stride[2];
                        for (std::int64_t o2 = r2.begin; o2 < r2.end; ++o2)
                            target[o2] += tap * row[o2 * s + off2];
                    }
                }
            }
}

// Adds one value per output channel to that channel's whole plane in each batch item. Without a
// bias operand it leaves the output untouched, so callers need no test of their own.
void addBias(const OpContext &context, std::int64_t batch, std::int64_t channels, std::int64_t plane, float *out) {
    if (!context.has("bias"))
        return;
    const Tensor &bias = context.input("bias");
    if (bias.count() != channels)
        throw KernelError("bias " + shapeText(bias.shape()) + " does not match " + std::to_string(channels) +
                          " output channels");
    const FloatView b(bias);
    for (std::int64_t n = 0; n < batch; ++n)
        for (std::int64_t c = 0; c < channels; ++c) {
            float *row = out + (n * channels + c) * plane;
            const float value = b.data()[c];
            for (std::int64_t k = 0; k < plane; ++k)
                row[k] += value;
        }
}

std::int64_t readGroups(const OpContext &context) {
    const std::int64_t groups = context.intOr("groups", 1);
    // Rejected here because callers divide and take remainders by this count.
    if (groups < 1)
        throw KernelError("groups must be positive");
    return groups;
}

// Drops the batch and channel axes. Callers check the rank first, since the iterator arithmetic
// needs at least two axes.
Shape spatialOf(const Shape &shape) {
    return Shape(shape.begin() + 2, shape.end());
}

// Ranks 3 to 5 mean batch, channel and one to three spatial axes, which is as many as the window
// geometry holds.
void checkOperands(const Tensor &x, const Tensor &weight) {
    if (x.rank() < 3 || x.rank() > 5 || weight.rank() != x.rank())
        throw KernelError("x " + shapeText(x.shape()) + " and weight " + shapeText(weight.shape()) +
                          " need ranks 3 to 5 and equal");
}

// The result keeps the element type of x when that is a float type and becomes fp32 otherwise.
Tensor outputTensor(const Tensor &x, std::int64_t batch, std::int64_t channels, const WindowGeometry &g,
                    std::vector<float> values) {
    Shape shape{batch, channels};
    for (auto extent : g.outputShape())
        shape.push_back(extent);
    return Tensor::floats(x.isFloat() ? x.dtype() : DType::fp32, std::move(shape), std::move(values));
}

// Filled by position in braces, so the order of the fields matters.
struct ConvShape {
    std::int64_t batch, inChannels, outChannels, groups;
};

// Output positions [first, end) of one group's channels through the column buffer: the im2col rows of
// `perGroup` input channels, then one product with the group's kernels into `out` (row stride `ldOut`).
void columnProduct(const float *in, const float *kernel, const WindowGeometry &g, std::int64_t perGroup,
                   std::int64_t outPerGroup, std::int64_t first, std::int64_t end, float *columns, float *out,
                   std::int64_t ldOut) {
    // The buffer is a matrix of `rows` × `count`, with the taps of one input channel next to each
    // other. For 2 channels, 3 taps and 100 positions it is 6 × 100, and channel 1 starts at float
    // 300. The caller must provide room for rows · count floats.
    const std::int64_t taps = g.kernelCount(), inPlane = g.inputCount(), count = end - first;
    const std::int64_t rows = perGroup * taps;
    for (std::int64_t c = 0; c < perGroup; ++c)
        im2col(in + c * inPlane, g, first, end, columns + c * taps * count);
    // The kernel's layout, outPerGroup rows of channel and tap values, matches the order of the
    // buffer's rows, so the product sums over channels and taps at once. `ldOut` lets a part land
    // inside a longer output plane.
    gemm(false, false, outPerGroup, count, rows, kernel, rows, columns, count, out, ldOut);
}

// Output positions per column-buffer product for a kernel of `rows` taps across its group's channels.
std::int64_t positionsPerProduct(std::int64_t rows) {
    // 64 channels of 9 taps are 576 rows and give 131072 / 576 = 227 positions. With 4096 rows the
    // quotient is 32 and the floor of 64 applies, so the buffer may exceed the budget for very
    // large kernels.
    return std::max<std::int64_t>(64, kColumnBudget / std::max<std::int64_t>(1, rows));
}

// The column (im2col) form: each thread takes a run of output positions and feeds them through the GEMM
// a few at a time, finishing each part with the epilogue.
void convolveByColumns(const float *x, const float *weight, const WindowGeometry &g, const ConvShape &s,
                       const OutputEpilogue &epilogue, float *out) {
    const std::int64_t perGroup = s.inChannels / s.groups, outPerGroup = s.outChannels / s.groups;
    const std::int64_t outPlane = g.outputCount(), inPlane = g.inputCount(), taps = g.kernelCount();
    const std::int64_t rows = perGroup * taps;
    const std::int64_t perProduct = positionsPerProduct(rows);
    // One output position costs rows · outPerGroup multiply-adds. For 12 rows and 8 output
    // channels the grain is 65536 / 96 = 682 positions; for expensive kernels it stays at 16.
    const std::int64_t grain =
        std::max<std::int64_t>(16, kMinimumTaskWork / std::max<std::int64_t>(1, rows * outPerGroup));
    for (std::int64_t n = 0; n < s.batch; ++n)
        for (std::int64_t group = 0; group < s.groups; ++group) {
            const float *in = x + (n * s.inChannels + group * perGroup) * inPlane;
            const std::int64_t targetOffset = (n * s.outChannels + group * outPerGroup) * outPlane;
            const float *kernel = weight + group * outPerGroup * rows;
            // Tasks split the output positions, not the channels: each task writes its own columns
            // in all of the group's output rows, so no two tasks touch the same element.
            math::ComputePool::shared().parallelFor(outPlane, grain, [&](std::int64_t first, std::int64_t end) {
                // Fetched inside the task because the scratch buffer belongs to the thread that
                // runs it. The size covers the largest part this task will process.
                float *columns = threadScratch(0, rows * std::min(perProduct, end - first));
                for (std::int64_t position = first; position < end; position += perProduct) {
                    const std::int64_t stop = std::min(end, position + perProduct), count = stop - position;
                    columnProduct(in, kernel, g, perGroup, outPerGroup, position, stop, columns,
                                  out + targetOffset + position, outPlane);
                    // A finished part is contiguous within one channel's row only, so the epilogue
                    // runs row by row. It receives the flat offset in the whole output along with
                    // the pointer, so it can tell which elements it is handling.
                    for (std::int64_t row = 0; row < outPerGroup && !epilogue.empty(); ++row) {
                        const std::int64_t offset = targetOffset + row * outPlane + position;
                        epilogue.apply(out + offset, offset, count);
                    }
                }
            });
        }
}

// The channel counts of a convolution of x by weight, checked against each other.
ConvShape convShapeOf(const OpContext &context, const Tensor &x, const Tensor &weight) {
    checkOperands(x, weight);
    const ConvShape shape{x.shape()[0], x.shape()[1], weight.shape()[0], readGroups(context)};
    // The weight is laid out as [output channels, input channels per group, taps...]. With 8 input
    // channels and 2 groups its second extent must be 4, and the output channels must divide
    // evenly among the groups.
    if (weight.shape()[1] * shape.groups != shape.inChannels || shape.outChannels % shape.groups != 0)
        throw KernelError("weight " + shapeText(weight.shape()) + " does not fit x " + shapeText(x.shape()) + " in " +
                          std::to_string(shape.groups) + " groups");
    return shape;
}

KernelOutputs conv(const OpContext &context) {
    const Tensor &x = context.input("x");
    const Tensor &weight = context.input("weight");
    const ConvShape shape = convShapeOf(context, x, weight);
    const std::int64_t batch = shape.batch, inChannels = shape.inChannels, outChannels = shape.outChannels;
    const std::int64_t groups = shape.groups;
    const std::int64_t perGroup = weight.shape()[1];
    const WindowGeometry g = forwardWindow(context, spatialOf(x.shape()), spatialOf(weight.shape()));
    const std::int64_t outPlane = g.outputCount(), inPlane = g.inputCount(), taps = g.kernelCount();
    const std::int64_t outPerGroup = outChannels / groups;
    std::vector<float> out = outputFloats(elementCount({batch, outChannels, outPlane})); // every element written below
    const FloatView xs(x), ws(weight);
    // One input channel per group is enough; a group may still produce several output channels.
    // With a single group the other paths handle it.
    const bool depthwise = perGroup == 1 && groups > 1;
    const bool pointwise = isPointwise(g);
    const std::int64_t rows = perGroup * taps;
    math::ComputePool &pool = math::ComputePool::shared();
    // Folded-in steps go after the bias; without one they are applied to each part of the output as it is
    // finished, otherwise in a last pass.
    const OutputEpilogue epilogue = OutputEpilogue::of(context, static_cast<std::int64_t>(out.size()));
    const OutputEpilogue duringPass = context.has("bias") ? OutputEpilogue{} : epilogue;
    bool appliedDuringPass = false;
    if (depthwise) {
        // Batch items and output channels form one index range for the pool, and cheap channels
        // are grouped until a task has enough work.
        const std::int64_t channelWork = std::max<std::int64_t>(1, outPlane * taps);
        pool.parallelFor(batch * outChannels, std::max<std::int64_t>(1, kMinimumTaskWork / channelWork),
                         [&](std::int64_t first, std::int64_t end) {
                             for (std::int64_t k = first; k < end; ++k) {
                                 // Since a group has one input channel, c / outPerGroup is that
                                 // channel: with 4 inputs and 8 outputs, output 5 reads input 2.
                                 const std::int64_t n = k / outChannels, c = k % outChannels;
                                 depthwiseChannel(xs.data() + (n * inChannels + c / outPerGroup) * inPlane,
                                                  ws.data() + c * taps, g, out.data() + k * outPlane);
                             }
                         });
    } else if (WinogradConvolution::suits(g, groups, inChannels, outChannels)) {
        // A constant weight is transformed once, on the model's first prediction.
        auto transform = [&] {
            return std::make_shared<const WinogradConvolution>(ws.data(), inChannels, outChannels);
        };
        // A weight that is not constant may differ between calls, so its transform is built for
        // this call and not kept.
        const auto winograd = context.isConstant("weight")
                                  ? std::static_pointer_cast<const WinogradConvolution>(context.derived(transform))
                                  : transform();
        winograd->run(xs.data(), batch, g, out.data(), duringPass);
        // With a bias, `duringPass` is empty and the flag stays false, which leaves the folded-in
        // steps to the final pass after the bias.
        appliedDuringPass = !duringPass.empty();
    } else if (pointwise) {
        // Input and output planes have the same length here and `taps` is 1, so x itself serves as
        // the right-hand matrix and nothing is copied into columns.
        for (std::int64_t n = 0; n < batch; ++n)
            for (std::int64_t group = 0; group < groups; ++group)
                gemm(false, false, outPerGroup, outPlane, rows, ws.data() + group * outPerGroup * rows, rows,
                     xs.data() + (n * inChannels + group * perGroup) * inPlane, outPlane,
                     out.data() + (n * outChannels + group * outPerGroup) * outPlane, outPlane);
    } else {
        convolveByColumns(xs.data(), ws.data(), g, shape, duringPass, out.data());
        appliedDuringPass = !duringPass.empty();
    }
    // Has to come before the final pass. If the folded-in steps already ran, there is no bias and
    // this call changes nothing.
    addBias(context, batch, outChannels, outPlane, out.data());
    if (!appliedDuringPass)
        epilogue.applyToAll(out.data(), static_cast<std::int64_t>(out.size()));
    return {outputTensor(x, batch, outChannels, g, std::move(out))};
}

// Adds each row of `columns` (one per output channel and kernel tap, one column per input position) to
// the output positions that tap reaches, dropping what lands in the cropped padding.
void col2im(const float *columns, const WindowGeometry &g, float *channel) {
    // The reverse of im2col: it adds where that one copies, because several taps can reach one
    // output. The caller must clear the channel first.
    const std::int64_t inputs = g.inputCount();
    for (std::int64_t k0 = 0; k0 < g.kernel[0]; ++k0)
        for (std::int64_t k1 = 0; k1 < g.kernel[1]; ++k1)
            for (std::int64_t k2 = 0; k2 < g.kernel[2]; ++k2) {
                const float *row = columns + ((k0 * g.kernel[1] + k1) * g.kernel[2] + k2) * inputs;
                for (std::int64_t i0 = 0; i0 < g.input[0]; ++i0) {
                    // With stride 2 and one cropped position, input 0 through tap 0 lands at −1
                    // and is dropped, while input 0 through tap 2 and input 1 through tap 0 both
                    // land at output 1.
                    const std::int64_t o0 = i0 * g.stride[0] + k0 * g.dilation[0] - g.padBefore[0];
                    if (o0 < 0 || o0 >= g.output[0])
                        continue;
                    for (std::int64_t i1 = 0; i1 < g.input[1]; ++i1) {
                        const std::int64_t o1 = i1 * g.stride[1] + k1 * g.dilation[1] - g.padBefore[1];
                        if (o1 < 0 || o1 >= g.output[1])
                            continue;
                        const float *from = row + (i0 * g.input[1] + i1) * g.input[2];
                        float *to = channel + (o0 * g.output[1] + o1) * g.output[2];
                        for (std::int64_t i2 = 0; i2 < g.input[2]; ++i2) {
                            const std::int64_t o2 = i2 * g.stride[2] + k2 * g.dilation[2] - g.padBefore[2];
                            if (o2 >= 0 && o2 < g.output[2])
                                to[o2] += from[i2];
                        }
                    }
                }
            }
}

KernelOutputs convTranspose(const OpContext &context) {
    const Tensor &x = context.input("x");
    const Tensor &weight = context.input("weight");
    checkOperands(x, weight);
    const std::int64_t batch = x.shape()[0], inChannels = x.shape()[1];
    const std::int64_t groups = readGroups(context);
    // The weight's first two extents are swapped compared with the forward convolution: input
    // channels come first, then output channels per group.
    const std::int64_t outPerGroup = weight.shape()[1], outChannels = outPerGroup * groups;
    if (weight.shape()[0] != inChannels || inChannels % groups != 0)
        throw KernelError("weight " + shapeText(weight.shape()) + " does not fit x " + shapeText(x.shape()) + " in " +
                          std::to_string(groups) + " groups");
    const WindowGeometry g = transposedWindow(context, spatialOf(x.shape()), spatialOf(weight.shape()));
    const std::int64_t inPerGroup = inChannels / groups, inPlane = g.inputCount(), outPlane = g.outputCount();
    const std::int64_t taps = g.kernelCount(), rows = outPerGroup * taps;
    std::vector<float> out = outputFloats(elementCount({batch, outChannels, outPlane})); // cleared per channel below
    // Holds the product for one whole group and is taken once by the calling thread. The pool
    // tasks below share it and just read from it, while each writes to output planes of its own.
    float *columns = threadScratch(0, elementCount({rows, inPlane}));
    const FloatView xs(x), ws(weight);
    // Each output channel gathers only its own rows of the column buffer, so channels are spread over the
    // pool, and each clears its own plane there: the upsampling layers of a vocoder write hundreds of
    // megabytes, which one thread would otherwise clear and fill alone.
    const std::int64_t channelWork = std::max<std::int64_t>(1, taps * inPlane + outPlane);
    // A channel costs one addition per tap and input position plus clearing its plane. With 16
    // taps, 1000 inputs and 8000 outputs that is 24000, so the grain is 2 channels.
    const std::int64_t grain = std::max<std::int64_t>(1, kMinimumTaskWork / channelWork);
    for (std::int64_t n = 0; n < batch; ++n)
        for (std::int64_t group = 0; group < groups; ++group) {
            const float *in = xs.data() + (n * inChannels + group * inPerGroup) * inPlane;
            const float *kernel = ws.data() + group * inPerGroup * rows;
            // The kernel is stored as inPerGroup × rows, so it is transposed here. The product has
            // one row per output channel and tap and one column per input position, the layout
            // col2im reads.
            gemm(true, false, rows, inPlane, inPerGroup, kernel, rows, in, inPlane, columns, inPlane);
            float *target = out.data() + (n * outChannels + group * outPerGroup) * outPlane;
            math::ComputePool::shared().parallelFor(outPerGroup, grain, [&](std::int64_t first, std::int64_t end) {
                for (std::int64_t c = first; c < end; ++c) {
                    std::fill(target + c * outPlane, target + (c + 1) * outPlane, 0.0f);
                    col2im(columns + c * taps * inPlane, g, target + c * outPlane);
                }
            });
        }
    addBias(context, batch, outChannels, outPlane, out.data());
    return {outputTensor(x, batch, outChannels, g, std::move(out))};
}

// The operands of a fused step that carry a prefix, seen under their own names.
class PrefixedOperands : public OpContext {
public:
    // Keeps a reference to the base context, which therefore has to outlive this view.
    PrefixedOperands(const OpContext &base, std::string prefix) : base_(base), prefix_(std::move(prefix)) {}

    const std::string &opType() const override { return base_.opType(); }
    int opset() const override { return base_.opset(); }
    // Asking for "bias" looks up the prefix followed by "bias", so code written for the plain
    // convolution can read the fused step's operands unchanged.
    bool has(const std::string &name) const override { return base_.has(prefix_ + name); }
    const Tensor &input(const std::string &name) const override { return base_.input(prefix_ + name); }
    std::vector<Tensor> tuple(const std::string &name) const override { return base_.tuple(prefix_ + name); }
    MLMultiArray &state(const std::string &name) const override { return base_.state(prefix_ + name); }
    bool isConstant(const std::string &name) const override { return base_.isConstant(prefix_ + name); }

private:
    const OpContext &base_;
    std::string prefix_;
};

// Pooled outputs per task: enough convolution positions for one column-buffer product.
std::int64_t pooledPerTile(std::int64_t rows, const WindowGeometry &pooling) {
    // With 400 rows a product takes 327 positions, and at pooling stride 5 that makes 65 pooled
    // outputs. The windows' reach beyond their stride comes on top, so a tile's map can be
    // slightly longer.
    return std::max<std::int64_t>(1, positionsPerProduct(rows) / pooling.stride[2]);
}

// max_pool(abs(conv(x))) over one axis, a stretch of pooled outputs at a time: each task computes the
// convolution positions its windows cover into a scratch buffer, takes their magnitudes and pools them,
// so the convolution map is never held whole. Values match the three separate steps (windows clipped
// to the map, an empty window gives -inf).
KernelOutputs convAbsMaxPool(const OpContext &context) {
    // Two sets of operands are in play: the convolution's are read through this view, the
    // pooling's from `context` directly. Mixing them up would apply strides or padding to the
    // wrong step.
    const PrefixedOperands convOperands(context, kFusedConvOperandPrefix);
    const Tensor &x = convOperands.input("x");
    const Tensor &weight = convOperands.input("weight");
    const ConvShape s = convShapeOf(convOperands, x, weight);
    // With one spatial axis, flat output positions are plain coordinates along the map, so a tile
    // can be passed to the column product as a simple range.
    if (x.rank() != 3)
        throw KernelError("the fused convolution needs x of rank 3, got " + shapeText(x.shape()));
    const WindowGeometry g = forwardWindow(convOperands, spatialOf(x.shape()), spatialOf(weight.shape()));
    const Shape poolKernel = context.ints("kernel_sizes");
    if (poolKernel.size() != 1)
        throw KernelError("the fused pooling needs one kernel size, got " + std::to_string(poolKernel.size()));
    // The pooling slides over the convolution's output, so its input extent is the length of a map
    // that is never stored in full.
    const WindowGeometry pooling =
        forwardWindow(context, Shape{g.output[2]}, poolKernel, context.boolOr("ceil_mode", false));
    // Declared outside the branch so that the view outlives it; the raw pointer taken below refers
    // to the view's data.
    std::optional<FloatView> biasValues;
    if (convOperands.has("bias")) {
        const Tensor &b = convOperands.input("bias");
        if (b.count() != s.outChannels)
            throw KernelError("bias " + shapeText(b.shape()) + " does not match " + std::to_string(s.outChannels) +
                              " output channels");
        biasValues.emplace(b);
    }
    const float *bias = biasValues ? biasValues->data() : nullptr;
    const FloatView xs(x), ws(weight);
    const std::int64_t perGroup = s.inChannels / s.groups, outPerGroup = s.outChannels / s.groups;
    const std::int64_t rows = perGroup * g.kernelCount(), inPlane = g.inputCount();
    const std::int64_t mapLength = g.output[2], pooled = pooling.output[2];
    const std::int64_t stride = pooling.stride[2], padBefore = pooling.padBefore[2], span = pooling.kernel[2];
    // The tile count is rounded up: 150 pooled outputs at 65 per tile give 3 tiles, the last with
    // 20.
    const std::int64_t perTile = pooledPerTile(rows, pooling), tiles = (pooled + perTile - 1) / perTile;
    std::vector<float> out = outputFloats(elementCount({s.batch, s.outChannels, pooled})); // every element written
    math::ComputePool::shared().parallelFor(s.batch * tiles, 1, [&](std::int64_t firstTask, std::int64_t endTask) {
        for (std::int64_t task = firstTask; task < endTask; ++task) {
            // The task number encodes batch item and tile, so tiles of different batch items can
            // run at the same time.
            const std::int64_t n = task / tiles, first = task % tiles * perTile;
            const std::int64_t end = std::min(pooled, first + perTile);
            // The map stretch runs from the start of the first window to the end of the last,
            // clipped to the map. For outputs 65 to 129 with stride 5, one row of 2 padding and
            // span 5 it is [323, 648). When the span exceeds the stride, neighbouring tiles
            // compute the shared positions twice.
            const std::int64_t from = std::clamp<std::int64_t>(first * stride - padBefore, 0, mapLength);
            const std::int64_t to = std::clamp<std::int64_t>((end - 1) * stride - padBefore + span, from, mapLength);
            const std::int64_t count = to - from;
            // Slot 1, because the column product fills slot 0 while writing here. If every window
            // of the tile lies in padding, `count` is 0 and the size is raised to 1.
            float *map = threadScratch(1, std::max<std::int64_t>(1, s.outChannels * count));
            if (count > 0) {
                float *columns = threadScratch(0, rows * count);
                for (std::int64_t group = 0; group < s.groups; ++group)
                    columnProduct(xs.data() + (n * s.inChannels + group * perGroup) * inPlane,
                                  ws.data() + group * outPerGroup * rows, g, perGroup, outPerGroup, from, to, columns,
                                  map + group * outPerGroup * count, count);
                for (std::int64_t c = 0; c < s.outChannels; ++c) {
                    float *row = map + c * count;
                    // The bias goes in before the magnitude is taken, as in the separate steps;
                    // adding it afterwards would change the result wherever the sum is negative.
                    const float shift = bias != nullptr ? bias[c] : 0.0f;
                    for (std::int64_t k = 0; k < count; ++k)
                        row[k] = std::fabs(row[k] + shift);
                }
            }
            for (std::int64_t c = 0; c < s.outChannels; ++c) {
                const float *row = map + c * count;
                float *target = out.data() + (n * s.outChannels + c) * pooled;
                for (std::int64_t o = first; o < end; ++o) {
                    const std::int64_t start = o * stride - padBefore;
                    float largest = -std::numeric_limits<float>::infinity();
                    // The window is clipped to the map, and `from` is subtracted because the
                    // scratch map starts there. In a tile with no map positions this loop does not
                    // run, so the row is not read.
                    for (std::int64_t i = std::max<std::int64_t>(start, 0); i < std::min(start + span, mapLength); ++i)
                        largest = std::max(largest, row[i - from]);
                    target[o] = largest;
                }
            }
        }
    });
    // Built here instead of through outputTensor because the length is the pooled one, not the
    // convolution's.
    Shape shape{s.batch, s.outChannels, pooled};
    return {Tensor::floats(x.isFloat() ? x.dtype() : DType::fp32, std::move(shape), std::move(out))};
}

} // namespace

void registerConvOps(OpRegistry &registry) {
    registry.add("conv", 15, conv);
    registry.add("conv_transpose", 15, convTranspose);
    registry.add(kConvAbsMaxPool, 15, convAbsMaxPool);
}

} // namespace sonvale::platform::ml
