/*
 * Shape arithmetic and element copying shared by the tensor kernels. Offsets into flat row-major
 * storage are sums of index times stride, so broadcasting, slicing, reversing and transposing
 * differ only in the strides and base handed in. stridedCopy sizes its output through
 * elementCount, checks the extreme offsets once, then lets copyStrided choose a single copy, whole
 * rows, cache tiles or an element-by-element gather. The row, gather and tile copies divide their
 * work with parallelRanges, and each range writes its own part of the dense output.
 */
#include "platform/ml/ops/KernelSupport.hpp"

#include "platform/math/ComputePool.hpp"
#include "platform/ml/TensorLimits.hpp"

#include "platform/ml/runtime/FloatBufferCache.hpp"
#include "platform/ml/runtime/PredictionMemoryBudget.hpp"

#include <algorithm>
#include <array>

namespace sonvale::platform::ml::kernels {

std::size_t normalizeAxis(std::int64_t axis, std::size_t rank) {
    // The rank is made signed first; compared as unsigned, a negative axis would turn into a huge
    // value. At rank 4, -1 becomes 3 and 4 throws; at rank 0 no axis is accepted.
    const auto r = static_cast<std::int64_t>(rank);
    if (axis < -r || axis >= r) {
        throw KernelError("axis " + std::to_string(axis) + " is out of range for rank " + std::to_string(rank));
    }
    return static_cast<std::size_t>(axis < 0 ? axis + r : axis);
}

// Peels the index off from the innermost dimension outwards: in [2, 3, 4], position 17 gives 17 %
// 4 = 1, then 4 % 3 = 1, then 1, so [1, 1, 1]. The loop stops at a zero extent, which would
// otherwise divide by zero, and leaves the remaining entries 0.
std::vector<std::int64_t> unravel(const Shape &shape, std::int64_t linear) {
    std::vector<std::int64_t> index(shape.size(), 0);
    for (std::size_t d = shape.size(); d-- > 0 && shape[d] > 0;) {
        index[d] = linear % shape[d];
        linear /= shape[d];
    }
    return index;
}

void collapseDimensions(Shape &shape, std::vector<Shape> &strides) {
    Shape kept;
    std::vector<Shape> keptStrides(strides.size());
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (shape[d] == 1)
            continue;
        // Two neighbours merge only if one outer step equals a full walk of the inner dimension in
        // every stride set. [2, 3, 4] with strides [12, 4, 1] becomes [24]; adding a second set
        // [0, 4, 1] keeps the 2 apart and gives [2, 12]. The first kept dimension has no
        // predecessor, so back() must not be read for it.
        bool merges = !kept.empty();
        for (std::size_t s = 0; s < strides.size() && merges; ++s)
            merges = keptStrides[s].back() == strides[s][d] * shape[d];
        if (merges) {
            kept.back() *= shape[d];
            // The merged dimension advances by the inner stride, since one step in it is one step
            // of the inner index.
            for (std::size_t s = 0; s < strides.size(); ++s)
                keptStrides[s].back() = strides[s][d];
        } else {
            kept.push_back(shape[d]);
            for (std::size_t s = 0; s < strides.size(); ++s)
                keptStrides[s].push_back(strides[s][d]);
        }
    }
    shape = std::move(kept);
    strides = std::move(keptStrides);
}

// Shapes are aligned at their last dimension and missing leading ones count as 1: [4, 1, 3] with
// [5, 1] gives [4, 5, 3]. A 0 against a 1 gives 0, so an empty operand yields an empty result.
Shape broadcastShapes(const Shape &a, const Shape &b) {
    const std::size_t rank = std::max(a.size(), b.size());
    Shape result(rank, 1);
    for (std::size_t i = 0; i < rank; ++i) {
        const std::int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const std::int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1) {
            throw KernelError("shapes " + shapeText(a) + " and " + shapeText(b) + " do not broadcast");
        }
        result[i] = da == 1 ? db : da;
    }
    return result;
}

Shape broadcastStrides(const Shape &shape, const Shape &target) {
    Shape strides(target.size(), 0);
    const Shape own = rowMajorStrides(shape);
    // An unsigned difference, so `target` needs at least the rank of `shape`. Reading [3, 1] as
    // [2, 3, 4] gives [0, 1, 0]: the added and the stretched dimension both stay on the same
    // element.
    const std::size_t lead = target.size() - shape.size();
    for (std::size_t i = 0; i < shape.size(); ++i)
        strides[lead + i] = shape[i] == 1 ? 0 : own[i];
    return strides;
}

// For [2, 3, 4, 5] and axis 1 this gives outer 2, axis 3, inner 20, so element (o, a, i) lies at
// (o · 3 + a) · 20 + i. The axis must already be non-negative and in range, as normalizeAxis
// returns it.
AxisSplit splitAround(const Shape &shape, std::size_t axis) {
    AxisSplit split;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i < axis)
            split.outer *= shape[i];
        else if (i == axis)
            split.axis = shape[i];
        else
            split.inner *= shape[i];
    }
    return split;
}

// The first floating operand decides, so of two different floating types a's is taken. Two integer
// operands also take a's type, whatever b's is.
mil::DType promote(const Tensor &a, const Tensor &b) {
    if (a.isFloat())
        return a.dtype();
    if (b.isFloat())
        return b.dtype();
    return a.dtype();
}

// The buffers are sized by `values`, not by `shape`, so the two must agree in element count.
// Floating types narrow each double to float; the others go through saturatingInt.
Tensor makeLike(mil::DType type, Shape shape, const std::vector<double> &values) {
    if (mil::isFloating(type)) {
        std::vector<float> floats = outputFloats(static_cast<std::int64_t>(values.size()));
        std::copy(values.begin(), values.end(), floats.begin());
        return Tensor::floats(type, std::move(shape), std::move(floats));
    }
    std::vector<std::int64_t> ints(values.size());
    for (std::size_t k = 0; k < values.size(); ++k)
        ints[k] = saturatingInt(values[k]);
    return Tensor::ints(type, std::move(shape), std::move(ints));
}

} // namespace sonvale::platform::ml::kernels

namespace sonvale::platform::ml::kernels {

std::int64_t elementCount(const Shape &shape) {
    std::int64_t count = 0;
    try {
        count = checkedElementCount(shape);
    } catch (const TensorSizeError &error) {
        // Rethrown as KernelError with the shape in the text, so callers handle a bad size like
        // other kernel failures.
        throw KernelError("shape " + shapeText(shape) + ": " + error.what());
    }
    // Kernels size their outputs here: a value the prediction cannot afford is refused before it is made.
    PredictionMemoryBudget::admit(count, sizeof(float));
    return count;
}

// Borrows the tensor's own floats when it has them, so the tensor must outlive the view. Otherwise
// the pointer refers to the converted copy held in this object.
FloatView::FloatView(const Tensor &tensor) : data_(tensor.f()) {
    if (data_ == nullptr) {
        converted_ = tensor.toFloats();
        data_ = converted_.data();
    }
}

Tensor pick(const Tensor &x, const Shape &shape, const std::vector<std::int64_t> &offsets) {
    // All offsets are checked before the first read, so the loops below index without tests.
    // Offsets may repeat and come in any order; there must be one for each element of `shape`.
    for (auto offset : offsets)
        if (offset < 0 || offset >= x.count())
            throw KernelError("index outside the tensor");
    if (x.isString())
        throw KernelError("cannot index a string");
    if (x.isFloat()) {
        std::vector<float> values(offsets.size());
        for (std::size_t k = 0; k < offsets.size(); ++k)
            values[k] = x.f()[offsets[k]];
        return Tensor::floats(x.dtype(), shape, std::move(values));
    }
    std::vector<std::int64_t> values(offsets.size());
    for (std::size_t k = 0; k < offsets.size(); ++k)
        values[k] = x.i()[offsets[k]];
    return Tensor::ints(x.dtype(), shape, std::move(values));
}

void parallelRanges(std::int64_t items, std::int64_t itemSize, math::LoopBody body) {
    constexpr std::int64_t elementsPerRange = 32768;
    // Items of 100 elements give ranges of 327 items; items of 100000 give 0, raised to 1. The
    // inner max avoids dividing by zero for items of no width.
    const std::int64_t grain = std::max<std::int64_t>(1, elementsPerRange / std::max<std::int64_t>(1, itemSize));
    math::ComputePool::shared().parallelFor(items, grain, body);
}

float *threadScratch(std::size_t slot, std::int64_t floats) {
    thread_local std::array<std::vector<float>, kScratchSlots> buffers;
    std::vector<float> &buffer = buffers.at(slot);
    // The buffer only grows, and its contents are not cleared between calls. Growing may move it,
    // so a pointer obtained earlier for the same slot must not be used after asking again.
    if (buffer.size() < static_cast<std::size_t>(floats))
        buffer.resize(static_cast<std::size_t>(floats));
    return buffer.data();
}

namespace {

// Output rows of `shape`, each read from a contiguous source run.
template <typename T>
void copyContiguousRows(const T *source, T *target, const Shape &shape, const Shape &strides, std::int64_t base) {
    // Needs a last stride of 1. The target is dense, so the row number alone gives where to write,
    // while at[0] gives where to read.
    const std::int64_t length = shape.back();
    const Shape rows(shape.begin(), shape.end() - 1), rowStrides(strides.begin(), strides.end() - 1);
    parallelRanges(elementCount(rows), length, [&](std::int64_t begin, std::int64_t end) {
        forEachBroadcastIn(rows, {rowStrides}, begin, end, [&](std::int64_t row, const std::vector<std::int64_t> &at) {
            std::copy_n(source + base + at[0], length, target + row * length);
        });
    });
}

// Output rows of `shape`, each gathered element by element.
template <typename T>
void gatherRows(const T *source, T *target, const Shape &shape, const Shape &strides, std::int64_t base) {
    // The step may be 0, repeating one element along the row, or negative: length 4, step -1 and
    // base 3 read elements 3, 2, 1, 0.
    const std::int64_t length = shape.back(), step = strides.back();
    const Shape rows(shape.begin(), shape.end() - 1), rowStrides(strides.begin(), strides.end() - 1);
    parallelRanges(elementCount(rows), length, [&](std::int64_t begin, std::int64_t end) {
        forEachBroadcastIn(rows, {rowStrides}, begin, end, [&](std::int64_t row, const std::vector<std::int64_t> &at) {
            const T *from = source + base + at[0];
            T *to = target + row * length;
            for (std::int64_t k = 0; k < length; ++k)
                to[k] = from[k * step];
        });
    });
}

// A transpose: dimension `unit` is contiguous in the source and the output's innermost one is not, so
// the copy goes tile by tile, each tile's source and target lines staying in cache while it is copied.
template <typename T>
void copyTiles(const T *source, T *target, const Shape &shape, const Shape &strides, std::int64_t base,
               std::size_t unit) {
    constexpr std::int64_t tile = 32;
    const Shape targetStrides = rowMajorStrides(shape);
    const std::int64_t columns = shape.back(), columnStep = strides.back();
    const std::int64_t lines = shape[unit], lineStep = targetStrides[unit];
    Shape planes, planeSource, planeTarget;
    // The dimensions other than `unit` and the innermost one number the planes; each plane is a
    // separate two-dimensional transpose.
    for (std::size_t d = 0; d + 1 < shape.size(); ++d) {
        if (d == unit)
            continue;
        planes.push_back(shape[d]);
        planeSource.push_back(strides[d]);
        planeTarget.push_back(targetStrides[d]);
    }
    const std::int64_t bands = (lines + tile - 1) / tile;
    parallelRanges(elementCount(planes) * bands, tile * columns, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t item = begin; item < end; ++item) {
            const auto index = unravel(planes, item / bands);
            std::int64_t from = base, to = 0;
            for (std::size_t d = 0; d < index.size(); ++d) {
                from += index[d] * planeSource[d];
                to += index[d] * planeTarget[d];
            }
            const std::int64_t first = item % bands * tile, last = std::min(first + tile, lines);
            for (std::int64_t c0 = 0; c0 < columns; c0 += tile) {
                const std::int64_t c1 = std::min(c0 + tile, columns);
                for (std::int64_t line = first; line < last; ++line)
                    for (std::int64_t c = c0; c < c1; ++c)
                        target[to + line * lineStep + c] = source[from + line + c * columnStep];
            }
        }
    });
}

// Whether the elements of `shape` lie in one run of the source, in order: a slice along the outermost axis
// that is not of size 1, or the whole tensor.
bool isOneRun(const Shape &shape, const Shape &strides) {
    std::int64_t expected = 1;
    for (std::size_t d = shape.size(); d-- > 0;) {
        // A size-1 dimension is never stepped along, so its stride does not matter.
        if (shape[d] == 1)
            continue;
        if (strides[d] != expected)
            return false;
        expected *= shape[d];
    }
    return true;
}

// Fills `target` (the dense output of `shape`) by the fastest of the copies above.
template <typename T> void copyStrided(const T *source, T *target, Shape shape, Shape strides, std::int64_t base) {
    if (isOneRun(shape, strides)) {
        std::copy_n(source + base, elementCount(shape), target);
        return;
    }
    std::vector<Shape> strideSets{std::move(strides)};
    collapseDimensions(shape, strideSets);
    strides = std::move(strideSets[0]);
    if (shape.empty()) {
        target[0] = source[base];
        return;
    }
    // The search leaves out the last dimension, so end() - 1 means none was found. A last stride
    // of 1 is tested first because whole rows can then be copied without tiling.
    const auto unit = std::find(strides.begin(), strides.end() - 1, 1);
    if (strides.back() == 1)
        copyContiguousRows(source, target, shape, strides, base);
    else if (unit != strides.end() - 1)
        copyTiles(source, target, shape, strides, base, static_cast<std::size_t>(unit - strides.begin()));
    else
        gatherRows(source, target, shape, strides, base);
}

} // namespace

Tensor stridedCopy(const Tensor &x, const Shape &shape, const Shape &strides, std::int64_t base) {
    const std::int64_t count = elementCount(shape);
    // An empty output reads nothing, so any base is accepted; an extent of 0 would also add a
    // bogus -1 step to the bounds.
    if (count > 0) {
        // Offsets are extreme where each index is 0 or at its last value, so two sums cover every
        // element. Shape [2, 3] with strides [3, -1] and base 2 spans 2 - 2 = 0 to 2 + 3 = 5,
        // which fits a tensor of 6.
        std::int64_t lowest = base, highest = base;
        for (std::size_t d = 0; d < shape.size(); ++d)
            (strides[d] < 0 ? lowest : highest) += (shape[d] - 1) * strides[d];
        if (lowest < 0 || highest >= x.count())
            throw KernelError("index outside the tensor");
    }
    if (x.isString())
        throw KernelError("cannot index a string");
    if (x.isFloat()) {
        std::vector<float> values = outputFloats(count);
        if (count > 0)
            copyStrided(x.f(), values.data(), shape, strides, base);
        return Tensor::floats(x.dtype(), shape, std::move(values));
    }
    std::vector<std::int64_t> values(static_cast<std::size_t>(count));
    if (count > 0)
        copyStrided(x.i(), values.data(), shape, strides, base);
    return Tensor::ints(x.dtype(), shape, std::move(values));
}

} // namespace sonvale::platform::ml::kernels
