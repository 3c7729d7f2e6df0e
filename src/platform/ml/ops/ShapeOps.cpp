/*
 * Implements the operations that rearrange, join, cut, pad or describe tensors, each as a function
 * from an OpContext to its outputs. The handlers read operands by name, check them against the
 * input's shape and throw KernelError when they do not fit. Transpose, split, reverse and the
 * slices all come down to one description, an output shape with a source stride per axis and a
 * base offset, which stridedCopy turns into a result. concat and stack meet in join, while
 * sliceGeometry serves reading a slice, updating a copy and updating a state in place. The
 * handlers have internal linkage, so the rest of the program reaches them through
 * registerShapeOps.
 */
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/ops/BuiltinOps.hpp"
#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/runtime/FloatBufferCache.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"

#include <algorithm>

namespace sonvale::platform::ml {

using mil::DType;
using namespace kernels;

namespace {

KernelOutputs identity(const OpContext &context) {
    return {context.input("x")};
}

// Replaces the 0 and -1 placeholders by real sizes in one pass, then reshapes. For x of shape [2,
// 3, 4] and a request of [0, -1], left alignment copies 2 and infers 24 / 2 = 12, while right
// alignment copies 3 and infers 24 / 3 = 8.
KernelOutputs reshape(const OpContext &context) {
    const Tensor &x = context.input("x");
    Shape shape = context.dims("shape");
    // A 0 copies the input's size; before ios17 it aligns from the left, from ios17 from the right.
    const bool alignRight = context.opset() >= 17;
    // inferred holds the position of the -1, or stays negative while none has been seen; known is
    // the product of the settled sizes, copied ones included.
    std::int64_t inferred = -1, known = 1;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 0) {
            // Right alignment counts from the end: with rank 3 and two requested sizes, position 0
            // maps to input axis 3 - (2 - 0) = 1. The arithmetic is signed because the result can
            // fall below 0.
            const auto source = alignRight
                                    ? static_cast<std::int64_t>(x.rank()) - static_cast<std::int64_t>(shape.size() - i)
                                    : static_cast<std::int64_t>(i);
            // A right-aligned 0 can fall off the front of the input's shape and a left-aligned one
            // off the back, so both ends are tested.
            if (source < 0 || source >= static_cast<std::int64_t>(x.rank()))
                throw KernelError("a 0 in shape " + shapeText(shape) + " has no input dimension");
            shape[i] = x.shape()[static_cast<std::size_t>(source)];
        }
        // Runs after the 0 has been replaced, so a copied size also reaches the product below. A
        // copied size of an empty axis makes known 0.
        if (shape[i] == -1) {
            if (inferred >= 0)
                throw KernelError("shape " + shapeText(shape) + " has more than one -1");
            inferred = static_cast<std::int64_t>(i);
        } else if (shape[i] < 0) {
            throw KernelError("shape " + shapeText(shape) + " has a negative size");
        } else {
            known *= shape[i];
        }
    }
    if (inferred >= 0) {
        // With known at 0 no single size can be inferred, and the remainder would divide by zero,
        // so that test has to come first.
        if (known == 0 || x.count() % known != 0)
            throw KernelError("cannot reshape " + shapeText(x.shape()) + " to " + shapeText(shape));
        shape[static_cast<std::size_t>(inferred)] = x.count() / known;
    }
    return {x.reshaped(shape)};
}

// Output axis i takes the size and stride of input axis perm[i]; the copy then walks the input in
// the new order. For shape [2, 3] and perm [1, 0], the strides [3, 1] become [1, 3] and the shape
// becomes [3, 2].
KernelOutputs transpose(const OpContext &context) {
    const Tensor &x = context.input("x");
    const Shape perm = context.dims("perm");
    if (perm.size() != x.rank())
        throw KernelError("perm " + shapeText(perm) + " does not fit rank " + std::to_string(x.rank()));
    const Shape strides = rowMajorStrides(x.shape());
    Shape shape, sourceStrides;
    // Since perm has exactly one entry per axis, refusing repeats is enough to prove that no axis
    // is left out.
    std::vector<bool> used(x.rank(), false);
    for (auto axis : perm) {
        const std::size_t a = normalizeAxis(axis, x.rank());
        if (used[a])
            throw KernelError("perm " + shapeText(perm) + " repeats an axis");
        used[a] = true;
        shape.push_back(x.shape()[a]);
        sourceStrides.push_back(strides[a]);
    }
    return {stridedCopy(x, shape, sourceStrides, 0)};
}

// The axes are positions in the result, not in x, so they are normalized against the enlarged
// rank. For x of shape [3, 4] and axes [0, -1] the rank is 4 and the result is [1, 3, 4, 1].
KernelOutputs expandDims(const OpContext &context) {
    const Tensor &x = context.input("x");
    const Shape axes = context.dims("axes");
    const std::size_t rank = x.rank() + axes.size();
    std::vector<bool> inserted(rank, false);
    for (auto axis : axes) {
        const std::size_t a = normalizeAxis(axis, rank);
        // Refusing repeats also keeps the loop below in bounds: distinct axes leave exactly
        // x.rank() positions for source to step through.
        if (inserted[a])
            throw KernelError("axes repeat");
        inserted[a] = true;
    }
    Shape shape;
    std::size_t source = 0;
    for (std::size_t d = 0; d < rank; ++d)
        shape.push_back(inserted[d] ? 1 : x.shape()[source++]);
    return {x.reshaped(shape)};
}

// Listed axes must have size 1 and the others stay, even those of size 1; without a list each axis
// of size 1 goes. Shape [1, 3, 1] becomes [3, 1] for axes [0] and [3] without axes. Naming an axis
// twice just sets its flag again.
KernelOutputs squeeze(const OpContext &context) {
    const Tensor &x = context.input("x");
    std::vector<bool> drop(x.rank(), false);
    if (const auto axes = context.intsIfPresent("axes")) {
        for (auto axis : *axes) {
            const std::size_t a = normalizeAxis(axis, x.rank());
            if (x.shape()[a] != 1)
                throw KernelError("cannot squeeze axis " + std::to_string(axis) + " of size " +
                                  std::to_string(x.shape()[a]));
            drop[a] = true;
        }
    } else {
        for (std::size_t d = 0; d < x.rank(); ++d)
            drop[d] = x.shape()[d] == 1;
    }
    Shape shape;
    for (std::size_t d = 0; d < x.rank(); ++d)
        if (!drop[d])
            shape.push_back(x.shape()[d]);
    return {x.reshaped(shape)};
}

// Float parts joined by copying, per outer index, each part's contiguous block (or, interleaved, each of
// its rows) to its place in the output. Parts have been checked to fit `shape`.
Tensor joinFloats(const std::vector<Tensor> &parts, const Shape &shape, std::size_t axis, bool interleave) {
    // Views the tensor as outer blocks of axis rows of inner elements. Shape [2, 5, 4] split
    // around axis 1 gives outer 2, axis 5 and inner 4.
    const AxisSplit out = splitAround(shape, axis);
    std::vector<float> values = outputFloats(elementCount(shape));
    float *target = values.data();
    // An outer index writes only its own out.axis * out.inner floats and reads the parts without
    // changing them, so ranges can run at the same time without a lock.
    parallelRanges(out.outer, out.axis * out.inner, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t o = begin; o < end; ++o) {
            // Restarts for every outer index, because the parts are laid out again from the
            // beginning of each output row; the interleaved branch does not use it.
            std::int64_t axisStart = 0;
            for (std::size_t p = 0; p < parts.size(); ++p) {
                const AxisSplit in = splitAround(parts[p].shape(), axis);
                const float *source = parts[p].f() + o * in.axis * in.inner;
                float *row = target + o * out.axis * out.inner;
                if (!interleave) {
                    std::copy_n(source, in.axis * in.inner, row + axisStart * in.inner);
                } else {
                    // Row a of part p lands in row a * parts + p. With two parts, row 1 of the
                    // first goes to row 2 and row 1 of the second to row 3.
                    for (std::int64_t a = 0; a < in.axis; ++a)
                        std::copy_n(source + a * in.inner, in.inner,
                                    row + (a * static_cast<std::int64_t>(parts.size()) + static_cast<std::int64_t>(p)) *
                                              in.inner);
                }
                axisStart += in.axis;
            }
        }
    });
    // Taking the last part's type agrees with join, where the last float part decides; change both
    // together, or the result type would depend on the path taken.
    return Tensor::floats(parts.back().dtype(), shape, std::move(values));
}

// Joins tensors along an existing axis (interleaved when asked: a0 b0 a1 b1 ...).
Tensor join(const std::vector<Tensor> &parts, std::size_t axis, bool interleave) {
    if (parts.empty())
        throw KernelError("nothing to join");
    const Tensor &first = parts[0];
    Shape shape = first.shape();
    // The loop adds every part's extent, the first one's included, so the sum has to start from 0.
    shape[axis] = 0;
    for (const Tensor &part : parts) {
        // Must come before the size comparison, which indexes both shapes with the same d.
        if (part.rank() != first.rank())
            throw KernelError("joined tensors differ in rank");
        for (std::size_t d = 0; d < part.rank(); ++d)
            if (d != axis && part.shape()[d] != first.shape()[d])
                throw KernelError("joined tensors differ in shape: " + shapeText(part.shape()) + " and " +
                                  shapeText(first.shape()));
        // The position a * parts + p fills the output without gaps or overlaps only when the parts
        // have equal extents on the axis.
        if (interleave && part.shape()[axis] != first.shape()[axis])
            throw KernelError("interleaved tensors differ in shape");
        shape[axis] += part.shape()[axis];
    }
    const AxisSplit out = splitAround(shape, axis);
    // One part that is not float sends the whole join through the path below, which carries each
    // element as a double.
    if (std::all_of(parts.begin(), parts.end(), [](const Tensor &part) { return part.isFloat(); }))
        return joinFloats(parts, shape, axis, interleave);
    std::vector<double> values(static_cast<std::size_t>(elementCount(shape)));
    std::int64_t axisStart = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const Tensor &part = parts[p];
        const AxisSplit in = splitAround(part.shape(), axis);
        for (std::int64_t o = 0; o < in.outer; ++o)
            for (std::int64_t a = 0; a < in.axis; ++a) {
                // Position along the joined axis. Parts of extent 2 and 3 joined end to end put
                // row 0 of the second at 2, the sum of the extents before it.
                const std::int64_t target =
                    interleave ? a * static_cast<std::int64_t>(parts.size()) + static_cast<std::int64_t>(p)
                               : axisStart + a;
                for (std::int64_t i = 0; i < in.inner; ++i)
                    values[static_cast<std::size_t>((o * out.axis + target) * out.inner + i)] =
                        part.at((o * in.axis + a) * in.inner + i);
            }
        axisStart += in.axis;
    }
    // The last float part sets the result type, so int32 joined with a float type gives the float
    // type; without a float part the first part's type stands.
    DType type = first.dtype();
    for (const Tensor &part : parts)
        if (part.isFloat())
            type = part.dtype();
    return makeLike(type, shape, values);
}

// The parts of a tuple operand, in a list the thread keeps from one join to the next so that a steady
// stream of predictions makes none; the list lets go of the parts when the join is done. A join that starts
// while the thread's list is in use (a prediction run by a thread waiting inside another) gets a list of its own.
class JoinedParts {
public:
    JoinedParts(const OpContext &context, const std::string &name)
        : reserved_(!inUse()), parts_(reserved_ ? kept() : own_) {
        inUse() = true;
        // The destructor does not run for an object whose constructor throws, so the flag is
        // released here; otherwise the thread's list would stay marked as in use and later joins
        // would never reuse it.
        try {
            context.tupleInto(name, parts_);
        } catch (...) {
            release();
            throw;
        }
    }
    ~JoinedParts() { release(); }
    JoinedParts(const JoinedParts &) = delete;
    JoinedParts &operator=(const JoinedParts &) = delete;

    // The reference is good only while this object lives, since the destructor empties the list.
    const std::vector<Tensor> &get() const noexcept { return parts_; }

private:
    // The list and its flag are both per thread, so neither needs a lock.
    static std::vector<Tensor> &kept() {
        thread_local std::vector<Tensor> parts;
        return parts;
    }
    static bool &inUse() {
        thread_local bool used = false;
        return used;
    }
    // Clearing destroys the tensors but keeps the vector's capacity, which is what the next join
    // reuses. Only the holder of the thread's list lowers the flag: a nested join must leave it
    // raised, because the outer one is still using that list.
    void release() noexcept {
        parts_.clear();
        if (reserved_)
            inUse() = false;
    }

    // Members are initialized in declaration order: parts_ depends on reserved_ and may bind to
    // own_, so it has to stay last.
    std::vector<Tensor> own_;
    bool reserved_;
    std::vector<Tensor> &parts_;
};

KernelOutputs concat(const OpContext &context) {
    // Has to outlive the call to join below, which reads the tensors through the reference.
    const JoinedParts joined(context, "values");
    const std::vector<Tensor> &parts = joined.get();
    if (parts.empty())
        throw KernelError("concat of nothing");
    return {join(parts, normalizeAxis(context.intOr("axis", 0), parts[0].rank()), context.boolOr("interleave", false))};
}

// Gives each part a new axis of size 1 and joins along it: two tensors of shape [3, 4] on axis 1
// become [3, 1, 4] each and [3, 2, 4] together. The parts are replaced in the loop, so this works
// on a list of its own.
KernelOutputs stack(const OpContext &context) {
    std::vector<Tensor> parts = context.tuple("values");
    if (parts.empty())
        throw KernelError("stack of nothing");
    const std::size_t rank = parts[0].rank();
    // Normalized against rank + 1 because the axis is a position in the result; -1 therefore
    // stacks behind the last axis, giving [3, 4, 2] for the same two tensors.
    const std::size_t axis = normalizeAxis(context.intOr("axis", 0), rank + 1);
    for (Tensor &part : parts) {
        Shape shape = part.shape();
        if (part.rank() != rank)
            throw KernelError("stacked tensors differ in rank");
        shape.insert(shape.begin() + static_cast<std::ptrdiff_t>(axis), 1);
        part = part.reshaped(shape);
    }
    return {join(parts, axis, false)};
}

KernelOutputs split(const OpContext &context) {
    const Tensor &x = context.input("x");
    const std::size_t axis = normalizeAxis(context.intOr("axis", 0), x.rank());
    const std::int64_t extent = x.shape()[axis];
    Shape sizes;
    if (const auto given = context.intsIfPresent("split_sizes")) {
        sizes = *given;
    } else {
        const std::int64_t parts = context.intOr("num_splits", 1);
        if (parts <= 0)
            throw KernelError("num_splits must be positive");
        // Rounds up, so earlier outputs are full and later ones take what is left: 10 into 4 gives
        // 3, 3, 3, 1, and 5 into 4 gives 2, 2, 1, 0.
        const std::int64_t each = (extent + parts - 1) / parts;
        // The count test adds empty outputs until there are as many as asked for. It also ends the
        // loop for an empty axis, where each is 0 and start never advances.
        for (std::int64_t start = 0; start < extent || static_cast<std::int64_t>(sizes.size()) < parts; start += each)
            sizes.push_back(std::max<std::int64_t>(0, std::min(each, extent - start)));
    }
    std::int64_t total = 0;
    for (auto size : sizes) {
        if (size < 0)
            throw KernelError("negative split size");
        total += size;
    }
    // Together with the sign check above, an exact sum keeps each output's range inside the axis.
    if (total != extent)
        throw KernelError("split sizes " + shapeText(sizes) + " do not add up to " + std::to_string(extent));
    const Shape strides = rowMajorStrides(x.shape());
    std::vector<Tensor> outputs;
    std::int64_t start = 0;
    for (auto size : sizes) {
        Shape shape = x.shape();
        shape[axis] = size;
        // An output keeps the strides of x and only shifts its start. For shape [2, 5] split on
        // axis 1 into 2 and 3, the second output starts at offset 2 and still steps 5 per row.
        outputs.push_back(stridedCopy(x, shape, strides, start * strides[axis]));
        start += size;
    }
    return outputs;
}

// A flag per axis from a mask operand, set where nonzero (none set when the operand is absent); held in a
// Shape so that slicing a tensor of usual rank allocates nothing for it.
Shape maskOf(const OpContext &context, const std::string &name, std::size_t rank) {
    if (!context.has(name))
        return Shape(rank, 0);
    Shape mask = context.dims(name);
    if (mask.size() != rank)
        throw KernelError(name + " does not match rank " + std::to_string(rank));
    return mask;
}

std::int64_t clampIndex(std::int64_t value, std::int64_t low, std::int64_t high) {
    return std::min(std::max(value, low), high);
}

// Describes a slice as a walk over the input's flat elements: base is the offset of the first one
// taken, and the strides already include the step, so they are negative on an axis read backwards.
// Both shapes hold the same number of elements, since only axes of size 1 are left out.
struct SliceGeometry {
    Shape shape;       // with squeezed axes of size 1
    Shape outputShape; // squeezed axes removed
    Shape sourceStrides;
    std::int64_t base = 0;
};

// NumPy slicing per axis: negative begin/end count from the end, out-of-range bounds clamp, so every
// offset stays inside the tensor whatever the operands say.
SliceGeometry sliceGeometry(const OpContext &context, const Shape &input) {
    const std::size_t rank = input.size();
    const Shape begin = context.dims("begin");
    const Shape end = context.has("end") ? context.dims("end") : Shape(rank, 0);
    const Shape stride = context.has("stride") ? context.dims("stride") : Shape(rank, 1);
    if (begin.size() != rank || end.size() != rank || stride.size() != rank)
        throw KernelError("slice operands do not match rank " + std::to_string(rank));
    const auto beginMask = maskOf(context, "begin_mask", rank), endMask = maskOf(context, "end_mask", rank),
               squeezeMask = maskOf(context, "squeeze_mask", rank);
    const Shape strides = rowMajorStrides(input);
    SliceGeometry geometry;
    for (std::size_t d = 0; d < rank; ++d) {
        const std::int64_t size = input[d];
        const std::int64_t step = stride[d];
        if (step == 0)
            throw KernelError("slice stride 0");
        std::int64_t first = begin[d] < 0 ? begin[d] + size : begin[d];
        std::int64_t length;
        // A squeezed axis picks a single index, so a bad one throws instead of being clamped, and
        // the end and the begin and end masks play no part.
        if (squeezeMask[d] != 0) {
            if (first < 0 || first >= size)
                throw KernelError("squeezed index " + std::to_string(begin[d]) + " outside size " +
                                  std::to_string(size));
            length = 1;
        } else {
            std::int64_t last = end[d] < 0 ? end[d] + size : end[d];
            if (step > 0) {
                first = beginMask[d] != 0 ? 0 : clampIndex(first, 0, size);
                last = endMask[d] != 0 ? size : clampIndex(last, 0, size);
                // Rounds up so that a partial last step still counts: begin 2, end 9, step 3 gives
                // (7 + 2) / 3 = 3 elements, at 2, 5 and 8.
                length = last > first ? (last - first + step - 1) / step : 0;
            } else {
                // Going backwards, the exclusive end may be -1, the place before index 0, so the
                // clamping range moves down by one. For size 4 and step -1 with both masks set,
                // first is 3, last is -1 and the length is 4.
                first = beginMask[d] != 0 ? size - 1 : clampIndex(first, -1, size - 1);
                last = endMask[d] != 0 ? -1 : clampIndex(last, -1, size - 1);
                length = first > last ? (first - last + (-step) - 1) / (-step) : 0;
            }
        }
        geometry.shape.push_back(length);
        if (squeezeMask[d] == 0)
            geometry.outputShape.push_back(length);
        geometry.sourceStrides.push_back(step * strides[d]);
        // On an empty axis first may be size or -1, neither of them an element, so it must not
        // move the base.
        if (length > 0)
            geometry.base += first * strides[d];
    }
    return geometry;
}

KernelOutputs sliceByIndex(const OpContext &context) {
    const Tensor &x = context.input("x");
    const SliceGeometry geometry = sliceGeometry(context, x.shape());
    // The copy needs the shape that still has the squeezed axes, because the strides have one
    // entry per input axis; the reshape drops them afterwards.
    return {stridedCopy(x, geometry.shape, geometry.sourceStrides, geometry.base).reshaped(geometry.outputShape)};
}

// Builds a full copy of x with the slice overwritten and leaves x itself unchanged.
KernelOutputs sliceUpdate(const OpContext &context) {
    const Tensor &x = context.input("x");
    const Tensor &update = context.input("update");
    const SliceGeometry geometry = sliceGeometry(context, x.shape());
    // Only element counts are compared, so an update of shape [4] fills a slice of shape [1, 4];
    // its elements are taken in row-major order.
    if (update.count() != elementCount(geometry.shape)) {
        throw KernelError("update " + shapeText(update.shape()) + " does not fill the slice " +
                          shapeText(geometry.outputShape));
    }
    // Floats of one type stay floats: a decode step writes one row of a cache of hundreds, so the copy
    // of the rest is what costs.
    if (x.isFloat() && update.isFloat() && x.dtype() == update.dtype()) {
        std::vector<float> values = outputFloats(x.count());
        std::copy_n(x.f(), x.count(), values.data());
        const float *rows = update.f();
        // linear numbers the slice's elements in order and so indexes the update, while at[0] is
        // the matching offset in the output, counted from base.
        forEachBroadcast(geometry.shape, {geometry.sourceStrides},
                         [&](std::int64_t linear, const std::vector<std::int64_t> &at) {
                             values[static_cast<std::size_t>(geometry.base + at[0])] = rows[linear];
                         });
        return {Tensor::floats(x.dtype(), x.shape(), std::move(values))};
    }
    std::vector<double> values(static_cast<std::size_t>(x.count()));
    for (std::int64_t k = 0; k < x.count(); ++k)
        values[static_cast<std::size_t>(k)] = x.at(k);
    forEachBroadcast(geometry.shape, {geometry.sourceStrides},
                     [&](std::int64_t linear, const std::vector<std::int64_t> &at) {
                         values[static_cast<std::size_t>(geometry.base + at[0])] = update.at(linear);
                     });
    return {makeLike(x.dtype(), x.shape(), values)};
}

// A read_state -> slice_update -> write_state chain on one state, run as one step: the update goes
// straight into the state's rows, leaving the rest of the buffer untouched (a decode step writes one
// row of a cache of hundreds). The interpreter substitutes it for the chain; no program can name it.
KernelOutputs sliceUpdateInState(const OpContext &context) {
    MLMultiArray &buffer = context.state("input");
    const Tensor &update = context.input("update");
    const SliceGeometry geometry = sliceGeometry(context, buffer.shape());
    // Checked before the first write, so an update of the wrong size leaves the state as it was.
    if (update.count() != elementCount(geometry.shape)) {
        throw KernelError("update " + shapeText(update.shape()) + " does not fill the slice " +
                          shapeText(geometry.outputShape));
    }
    forEachBroadcast(geometry.shape, {geometry.sourceStrides},
                     [&](std::int64_t linear, const std::vector<std::int64_t> &at) {
                         buffer.setValue(geometry.base + at[0], update.at(linear));
                     });
    // There is no output tensor; the result is the changed buffer.
    return {};
}

KernelOutputs sliceBySize(const OpContext &context) {
    const Tensor &x = context.input("x");
    const Shape begin = context.dims("begin");
    const Shape size = context.dims("size");
    if (begin.size() != x.rank() || size.size() != x.rank())
        throw KernelError("slice operands do not match rank " + std::to_string(x.rank()));
    Shape shape;
    std::int64_t base = 0;
    const Shape strides = rowMajorStrides(x.shape());
    for (std::size_t d = 0; d < x.rank(); ++d) {
        const std::int64_t extent = x.shape()[d];
        const std::int64_t first = begin[d] < 0 ? begin[d] + extent : begin[d];
        // A size of -1 takes everything from first to the end: extent 5 with begin 3 gives 2.
        const std::int64_t length = size[d] == -1 ? extent - first : size[d];
        // Unlike sliceByIndex, this refuses a range that leaves the axis instead of clamping it.
        // The length is compared with what remains after first, which avoids adding two operands
        // that could overflow.
        if (first < 0 || length < 0 || first > extent || length > extent - first) {
            throw KernelError("slice begin " + shapeText(begin) + " size " + shapeText(size) + " leaves " +
                              shapeText(x.shape()));
        }
        shape.push_back(length);
        base += first * strides[d];
    }
    return {stridedCopy(x, shape, strides, base)};
}

KernelOutputs tile(const OpContext &context) {
    const Tensor &x = context.input("x");
    const Shape reps = context.dims("reps");
    if (reps.size() != x.rank())
        throw KernelError("reps " + shapeText(reps) + " do not match rank " + std::to_string(x.rank()));
    Shape shape;
    for (std::size_t d = 0; d < x.rank(); ++d) {
        if (reps[d] < 0)
            throw KernelError("negative repetition");
        shape.push_back(x.shape()[d] * reps[d]);
        elementCount(shape);
    }
    const Shape strides = rowMajorStrides(x.shape());
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(elementCount(shape)));
    const Shape outStrides = rowMajorStrides(shape);
    // Finds the source offset of each output element by splitting k into one index per axis and
    // wrapping it by the input's size. For shape [2, 3] and reps [1, 2], k = 10 is row 1, column
    // 4, which wraps to column 1 and offset 4. An output with an empty axis has no k, so the
    // divisions never meet a 0.
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        std::int64_t rest = static_cast<std::int64_t>(k), offset = 0;
        for (std::size_t d = 0; d < shape.size(); ++d) {
            const std::int64_t index = rest / outStrides[d];
            rest %= outStrides[d];
            offset += (index % x.shape()[d]) * strides[d];
        }
        offsets[k] = offset;
    }
    return {pick(x, shape, offsets)};
}

KernelOutputs pad(const OpContext &context) {
    const Tensor &x = context.input("x");
    const Shape amounts = context.dims("pad");
    const std::string mode = context.stringOr("mode", "constant");
    const double constant = context.floatOr("constant_val", 0.0);
    if (amounts.size() % 2 != 0 || amounts.size() / 2 > x.rank())
        throw KernelError("pad " + shapeText(amounts) + " does not fit rank " + std::to_string(x.rank()));
    // The amounts come as low and high pairs for the last axes: with rank 4 and four amounts, axes
    // 2 and 3 are padded and the first two stay as they are.
    const std::size_t first = x.rank() - amounts.size() / 2;
    Shape before(x.rank(), 0), shape = x.shape();
    for (std::size_t d = first; d < x.rank(); ++d) {
        const std::int64_t low = amounts[2 * (d - first)], high = amounts[2 * (d - first) + 1];
        if (low < 0 || high < 0)
            throw KernelError("negative padding");
        // Reflection does not repeat the edge element, so an axis of size n has only n - 1 others
        // to mirror on either side.
        if (mode == "reflect" && (low >= x.shape()[d] || high >= x.shape()[d]))
            throw KernelError("reflect padding must be smaller than the axis");
        if (mode == "replicate" && x.shape()[d] == 0 && low + high > 0)
            throw KernelError("cannot replicate an empty axis");
        before[d] = low;
        shape[d] += low + high;
        elementCount(shape);
    }
    if (mode != "constant" && mode != "reflect" && mode != "replicate")
        throw KernelError("unknown pad mode '" + mode + "'");
    const Shape strides = rowMajorStrides(x.shape()), outStrides = rowMajorStrides(shape);
    std::vector<double> values(static_cast<std::size_t>(elementCount(shape)));
    for (std::size_t k = 0; k < values.size(); ++k) {
        std::int64_t rest = static_cast<std::int64_t>(k), offset = 0;
        bool outside = false;
        for (std::size_t d = 0; d < shape.size(); ++d) {
            std::int64_t index = rest / outStrides[d] - before[d];
            rest %= outStrides[d];
            const std::int64_t size = x.shape()[d];
            // For size 4, reflect maps index -2 to 2 and index 5 to 2 * 3 - 5 = 1, while replicate
            // maps them to 0 and 3.
            if (index < 0 || index >= size) {
                if (mode == "constant")
                    outside = true;
                else if (mode == "reflect")
                    index = index < 0 ? -index : 2 * (size - 1) - index;
                else
                    index = index < 0 ? 0 : size - 1;
            }
            offset += index * strides[d];
        }
        // In constant mode the offset of an outside element may not belong to x, so the flag has
        // to prevent the read.
        values[k] = outside ? constant : x.at(offset);
    }
    return {makeLike(x.dtype(), shape, values)};
}

KernelOutputs reverse(const OpContext &context) {
    const Tensor &x = context.input("x");
    Shape strides = rowMajorStrides(x.shape());
    std::int64_t base = 0;
    // Starts with every flag set when no axes are given, so the default reverses the whole tensor.
    std::vector<bool> flip(x.rank(), !context.has("axes"));
    if (const auto axes = context.intsIfPresent("axes"))
        for (auto axis : *axes)
            flip[normalizeAxis(axis, x.rank())] = true;
    for (std::size_t d = 0; d < x.rank(); ++d) {
        // An empty axis has no last element to start from; its size - 1 would pull the base below
        // 0.
        if (!flip[d] || x.shape()[d] == 0)
            continue;
        // Starts at the last element of the axis and walks back: size 3 with stride 1 gives base 2
        // and stride -1.
        base += (x.shape()[d] - 1) * strides[d];
        strides[d] = -strides[d];
    }
    return {stridedCopy(x, x.shape(), strides, base)};
}

KernelOutputs shapeOf(const OpContext &context) {
    // The result has one int32 per axis, so a scalar gives an empty tensor.
    const Tensor &x = context.input("x");
    return {Tensor::ints(DType::int32, {static_cast<std::int64_t>(x.rank())}, x.shape())};
}

} // namespace

void registerShapeOps(OpRegistry &registry) {
    registry.add("identity", 15, identity);
    registry.add("reshape", 15, reshape);
    registry.add("transpose", 15, transpose);
    registry.add("expand_dims", 15, expandDims);
    registry.add("squeeze", 15, squeeze);
    registry.add("concat", 15, concat);
    registry.add("stack", 15, stack);
    registry.add("split", 15, split);
    registry.add("slice_by_index", 15, sliceByIndex);
    registry.add("slice_by_size", 15, sliceBySize);
    registry.add("slice_update", 18, sliceUpdate);
    registry.add(kSliceUpdateInState, 18, sliceUpdateInState);
    registry.add("tile", 15, tile);
    registry.add("pad", 15, pad);
    registry.add("reverse", 15, reverse);
    registry.add("shape", 15, shapeOf);
}

} // namespace sonvale::platform::ml
