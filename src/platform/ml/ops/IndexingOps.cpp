/*
 * Gathers and scatters tensor elements by first turning every index into a flat row-major offset
 * and only then moving data. The gather kernels list one source offset for each output element, in
 * output order, and pass the list to `pick`. The scatter kernels list (target, source) pairs
 * instead, which `scatterInto` applies in list order to a copy of the data. Every index value goes
 * through `checkedIndex` before it enters an offset, and shapes are compared before the loops that
 * rely on them. The kernels share no state and become reachable by name through
 * `registerIndexingOps`.
 */
#include "platform/ml/ops/BuiltinOps.hpp"
#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"

#include <algorithm>

namespace sonvale::platform::ml {

using mil::DType;
using namespace kernels;

namespace {

// An index into an axis of `size`: negatives count from the end (unless `allowNegative` is false);
// anything else outside the axis is an error, so no index can reach memory outside the tensor.
std::int64_t checkedIndex(double raw, std::int64_t size, bool allowNegative = true) {
    auto index = saturatingInt(raw);
    if (index < 0 && allowNegative)
        index += size;
    // The wrap above happens once: on an axis of size 5, -1 becomes 4, while -6 becomes -1 and is
    // refused here. An axis of size 0 refuses every index.
    if (index < 0 || index >= size) {
        // Reports the index as supplied, before any wrap, so that it can be found in the indices
        // tensor.
        throw KernelError("index " + std::to_string(saturatingInt(raw)) + " is outside an axis of size " +
                          std::to_string(size));
    }
    return index;
}

// Multiplies the sizes of axes [from, to). An empty range gives 1, so callers can treat absent
// axes as a single block; a zero size gives 0 and their loops do not run.
std::int64_t product(const Shape &shape, std::size_t from, std::size_t to) {
    std::int64_t value = 1;
    for (std::size_t d = from; d < to; ++d)
        value *= shape[d];
    return value;
}

KernelOutputs gather(const OpContext &context) {
    const Tensor &x = context.input("x");
    const Tensor &indices = context.input("indices");
    const std::size_t axis = normalizeAxis(context.intOr("axis", 0), x.rank());
    // A negative batch_dims turns into a huge unsigned value here, which the range check below
    // then rejects.
    const auto batchDims = static_cast<std::size_t>(context.intOr("batch_dims", 0));
    // From ios17 negative indices are invalid; with validation off they still wrap, which is memory-safe.
    const bool allowNegative = context.opset() < 17 || !context.boolOr("validate_indices", false);
    // Equality is allowed on both sides: batch_dims equal to the axis leaves `outerRest` at 1, and
    // equal to the indices' rank leaves one index per batch.
    if (batchDims > axis || batchDims > indices.rank())
        throw KernelError("batch_dims exceeds the axis or the indices' rank");
    for (std::size_t d = 0; d < batchDims; ++d)
        if (x.shape()[d] != indices.shape()[d])
            throw KernelError("x and indices differ in a batch dimension");
    const Shape &d = x.shape();
    // Views x as batch × outerRest × size × inner, and indices as batch × perBatch.
    const std::int64_t batch = product(d, 0, batchDims), outerRest = product(d, batchDims, axis), size = d[axis],
                       inner = product(d, axis + 1, d.size()),
                       perBatch = product(indices.shape(), batchDims, indices.rank());
    // The indices' own axes take the place of the gathered axis, and their batch axes are dropped
    // because x already supplies them. With x [2, 5, 3], axis 1 and indices [4], the output is [2,
    // 4, 3].
    Shape shape(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(axis));
    shape.insert(shape.end(), indices.shape().begin() + static_cast<std::ptrdiff_t>(batchDims), indices.shape().end());
    shape.insert(shape.end(), d.begin() + static_cast<std::ptrdiff_t>(axis) + 1, d.end());
    std::vector<std::int64_t> offsets;
    offsets.reserve(static_cast<std::size_t>(elementCount(shape)));
    // The nesting follows the output's axes from outermost to innermost, so appending yields
    // offsets in row-major output order. For x [2, 5, 3] on axis 1, o = 1 and index 2 give (1 * 5
    // + 2) * 3 = 21, hence elements 21 to 23.
    for (std::int64_t b = 0; b < batch; ++b)
        for (std::int64_t o = 0; o < outerRest; ++o)
            for (std::int64_t n = 0; n < perBatch; ++n) {
                const std::int64_t index = checkedIndex(indices.at(b * perBatch + n), size, allowNegative);
                for (std::int64_t i = 0; i < inner; ++i)
                    offsets.push_back((((b * outerRest + o) * size) + index) * inner + i);
            }
    return {pick(x, shape, offsets)};
}

// Here each output element has an index of its own, so the output takes the shape of indices, and
// x may differ from it only along the axis.
KernelOutputs gatherAlongAxis(const OpContext &context) {
    const Tensor &x = context.input("x");
    const Tensor &indices = context.input("indices");
    const std::size_t axis = normalizeAxis(context.intOr("axis", 0), x.rank());
    if (indices.rank() != x.rank())
        throw KernelError("indices and x differ in rank");
    for (std::size_t d = 0; d < x.rank(); ++d)
        if (d != axis && indices.shape()[d] != x.shape()[d])
            throw KernelError("indices " + shapeText(indices.shape()) + " do not fit x " + shapeText(x.shape()));
    const AxisSplit in = splitAround(x.shape(), axis), out = splitAround(indices.shape(), axis);
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(indices.count()));
    for (std::int64_t o = 0; o < out.outer; ++o)
        for (std::int64_t a = 0; a < out.axis; ++a)
            for (std::int64_t i = 0; i < out.inner; ++i) {
                // One position serves both to read the index and to place its result. With x [2,
                // 3], axis 1 and indices [2, 2], position 2 is row 1, column 0; an index of 1
                // there picks x element 1 * 3 + 1 = 4.
                const std::int64_t at = (o * out.axis + a) * out.inner + i;
                offsets[static_cast<std::size_t>(at)] =
                    (o * in.axis + checkedIndex(indices.at(at), in.axis)) * in.inner + i;
            }
    return {pick(x, indices.shape(), offsets)};
}

// The last axis of indices holds coordinate tuples; each addresses the x axes right after the
// batch axes and selects the whole block that remains below them.
KernelOutputs gatherNd(const OpContext &context) {
    const Tensor &x = context.input("x");
    const Tensor &indices = context.input("indices");
    const auto batchDims = static_cast<std::size_t>(context.intOr("batch_dims", 0));
    if (indices.rank() < 1)
        throw KernelError("gather_nd needs indices of rank >= 1");
    const auto depth = static_cast<std::size_t>(indices.shape().back());
    // The second test keeps the tuple axis out of the batch axes, which the tuple count below
    // relies on.
    if (batchDims + depth > x.rank() || batchDims >= indices.rank())
        throw KernelError("indices address more axes than x has");
    for (std::size_t d = 0; d < batchDims; ++d)
        if (x.shape()[d] != indices.shape()[d])
            throw KernelError("x and indices differ in a batch dimension");
    const Shape strides = rowMajorStrides(x.shape());
    const std::int64_t batch = product(x.shape(), 0, batchDims);
    const std::int64_t tuples = product(indices.shape(), batchDims, indices.rank() - 1);
    const std::int64_t inner = product(x.shape(), batchDims + depth, x.rank());
    Shape shape(indices.shape().begin(), indices.shape().end() - 1);
    shape.insert(shape.end(), x.shape().begin() + static_cast<std::ptrdiff_t>(batchDims + depth), x.shape().end());
    std::vector<std::int64_t> offsets;
    offsets.reserve(static_cast<std::size_t>(elementCount(shape)));
    // Distance in x between consecutive batches, with all batch axes flattened into one counter.
    // For x [2, 3, 4] and batch_dims 1 it is 12, so batch 1 with tuple (2) starts at 12 + 2 * 4 =
    // 20 and copies 20 to 23. Without batch axes b is only ever 0, and the special case avoids
    // indexing before the first stride.
    const std::int64_t batchStride = batchDims == 0 ? 0 : strides[batchDims - 1];
    for (std::int64_t b = 0; b < batch; ++b)
        for (std::int64_t t = 0; t < tuples; ++t) {
            std::int64_t base = b * batchStride;
            for (std::size_t k = 0; k < depth; ++k) {
                const double raw =
                    indices.at((b * tuples + t) * static_cast<std::int64_t>(depth) + static_cast<std::int64_t>(k));
                base += checkedIndex(raw, x.shape()[batchDims + k]) * strides[batchDims + k];
            }
            for (std::int64_t i = 0; i < inner; ++i)
                offsets.push_back(base + i);
        }
    return {pick(x, shape, offsets)};
}

// How a scattered update combines with the value already there.
double combine(const std::string &mode, double current, double update) {
    // Arithmetic is in double whatever the tensor's type, so 5 divided by 2 leaves here as 2.5.
    if (mode == "update")
        return update;
    if (mode == "add")
        return current + update;
    if (mode == "sub")
        return current - update;
    if (mode == "mul")
        return current * update;
    if (mode == "div")
        return current / update;
    // `std::max` and `std::min` return their first argument when a comparison involves NaN, so the
    // argument order makes a NaN update leave the current value in place.
    if (mode == "max")
        return std::max(current, update);
    if (mode == "min")
        return std::min(current, update);
    throw KernelError("unknown scatter mode '" + mode + "'");
}

// Applies (target offset, update index) pairs to a copy of data; every offset has been range-checked.
Tensor scatterInto(const OpContext &context, const Tensor &data, const Tensor &updates,
                   const std::vector<std::pair<std::int64_t, std::int64_t>> &writes) {
    const std::string mode = context.stringOr("mode", "add");
    // Called only for its exception: an unknown mode fails even when there are no writes to apply.
    combine(mode, 0, 0);
    std::vector<double> values(static_cast<std::size_t>(data.count()));
    for (std::int64_t k = 0; k < data.count(); ++k)
        values[static_cast<std::size_t>(k)] = data.at(k);
    // Order matters when a target repeats: "add" of 1 and then 2 onto 10 gives 13, while "update"
    // keeps the last value written.
    for (const auto &[target, source] : writes)
        values[static_cast<std::size_t>(target)] =
            combine(mode, values[static_cast<std::size_t>(target)], updates.at(source));
    return makeLike(data.dtype(), data.shape(), values);
}

// Demands an exact match, with no broadcasting; the scatter kernels depend on it to keep their
// source offsets inside updates.
void expectShape(const Tensor &updates, const Shape &expected) {
    if (updates.shape() != expected)
        throw KernelError("updates " + shapeText(updates.shape()) + " where " + shapeText(expected) + " was expected");
}

KernelOutputs scatter(const OpContext &context) {
    const Tensor &data = context.input("data");
    const Tensor &indices = context.input("indices");
    const Tensor &updates = context.input("updates");
    const std::size_t axis = normalizeAxis(context.intOr("axis", 0), data.rank());
    if (indices.rank() != 1)
        throw KernelError("scatter needs 1-D indices");
    // Updates must look like data, with the axis resized to the number of indices.
    Shape expected = data.shape();
    expected[axis] = indices.count();
    expectShape(updates, expected);
    const AxisSplit in = splitAround(data.shape(), axis);
    std::vector<std::pair<std::int64_t, std::int64_t>> writes;
    for (std::int64_t o = 0; o < in.outer; ++o)
        for (std::int64_t c = 0; c < indices.count(); ++c) {
            // The same index list applies to every outer block. With data [2, 4], axis 1 and
            // indices [3, 0], o = 1 and c = 0 write target 1 * 4 + 3 = 7 from update 1 * 2 + 0 =
            // 2.
            const std::int64_t row = checkedIndex(indices.at(c), in.axis);
            for (std::int64_t i = 0; i < in.inner; ++i)
                writes.emplace_back((o * in.axis + row) * in.inner + i, (o * indices.count() + c) * in.inner + i);
        }
    return {scatterInto(context, data, updates, writes)};
}

KernelOutputs scatterAlongAxis(const OpContext &context) {
    const Tensor &data = context.input("data");
    const Tensor &indices = context.input("indices");
    const Tensor &updates = context.input("updates");
    const std::size_t axis = normalizeAxis(context.intOr("axis", 0), data.rank());
    // Updates and indices share one shape, so a single position below finds both an index and its
    // update.
    expectShape(updates, indices.shape());
    if (indices.rank() != data.rank())
        throw KernelError("indices and data differ in rank");
    for (std::size_t d = 0; d < data.rank(); ++d)
        if (d != axis && indices.shape()[d] != data.shape()[d])
            throw KernelError("indices " + shapeText(indices.shape()) + " do not fit data " + shapeText(data.shape()));
    // The checks above leave the two splits different only along the axis, so `o` and `i` mean the
    // same in both.
    const AxisSplit in = splitAround(data.shape(), axis), by = splitAround(indices.shape(), axis);
    std::vector<std::pair<std::int64_t, std::int64_t>> writes;
    for (std::int64_t o = 0; o < by.outer; ++o)
        for (std::int64_t a = 0; a < by.axis; ++a)
            for (std::int64_t i = 0; i < by.inner; ++i) {
                const std::int64_t at = (o * by.axis + a) * by.inner + i;
                writes.emplace_back((o * in.axis + checkedIndex(indices.at(at), in.axis)) * in.inner + i, at);
            }
    return {scatterInto(context, data, updates, writes)};
}

KernelOutputs scatterNd(const OpContext &context) {
    const Tensor &data = context.input("data");
    const Tensor &indices = context.input("indices");
    const Tensor &updates = context.input("updates");
    if (indices.rank() < 1)
        throw KernelError("scatter_nd needs indices of rank >= 1");
    const auto depth = static_cast<std::size_t>(indices.shape().back());
    // Also keeps the shape and stride lookups by tuple position within data's rank.
    if (depth > data.rank())
        throw KernelError("indices address more axes than data has");
    Shape expected(indices.shape().begin(), indices.shape().end() - 1);
    expected.insert(expected.end(), data.shape().begin() + static_cast<std::ptrdiff_t>(depth), data.shape().end());
    expectShape(updates, expected);
    const Shape strides = rowMajorStrides(data.shape());
    const std::int64_t tuples = product(indices.shape(), 0, indices.rank() - 1);
    const std::int64_t inner = product(data.shape(), depth, data.rank());
    std::vector<std::pair<std::int64_t, std::int64_t>> writes;
    // Each tuple fixes the leading `depth` axes and overwrites or combines the block beneath. With
    // data [4, 3] and indices [2, 1], tuple 1 holding 3 starts at 9, so targets 9 to 11 take
    // updates 3 to 5.
    for (std::int64_t t = 0; t < tuples; ++t) {
        std::int64_t base = 0;
        for (std::size_t k = 0; k < depth; ++k)
            base += checkedIndex(indices.at(t * static_cast<std::int64_t>(depth) + static_cast<std::int64_t>(k)),
                                 data.shape()[k]) *
                    strides[k];
        for (std::int64_t i = 0; i < inner; ++i)
            writes.emplace_back(base + i, t * inner + i);
    }
    return {scatterInto(context, data, updates, writes)};
}

} // namespace

// `gather` has a single entry and reads the opset itself to decide on negative indices.
void registerIndexingOps(OpRegistry &registry) {
    registry.add("scatter", 15, scatter);
    registry.add("scatter_along_axis", 15, scatterAlongAxis);
    registry.add("scatter_nd", 15, scatterNd);
    registry.add("gather", 15, gather);
    registry.add("gather_along_axis", 15, gatherAlongAxis);
    registry.add("gather_nd", 15, gatherNd);
}

} // namespace sonvale::platform::ml
