/*
 * Creates tensors from a few operands (fill, fillLike, range1d) or computes over an existing one
 * (bandPart, cumsum). Shapes that come from operands pass through checkedShape before memory is
 * set aside for them. Apart from float fills, results are gathered as doubles and makeLike
 * converts them to the element type of the source operand.
 */
#include "platform/ml/TensorLimits.hpp"
#include "platform/ml/ops/BuiltinOps.hpp"
#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"

#include <cmath>

namespace sonvale::platform::ml {

using mil::DType;
using namespace kernels;

namespace {

// Turns a size error into a KernelError that names the shape, so callers of a handler meet one
// kind of failure.
Shape checkedShape(const Shape &shape) {
    try {
        checkedElementCount(shape);
    } catch (const TensorSizeError &error) {
        throw KernelError("shape " + shapeText(shape) + ": " + error.what());
    }
    return shape;
}

// A tensor of `shape` holding `value` everywhere, made directly in its own element type (large caches
// are filled this way, so no per-element detour through doubles).
Tensor filled(const Tensor &value, Shape shape) {
    const auto count = static_cast<std::size_t>(elementCount(shape));
    if (mil::isFloating(value.dtype()))
        return Tensor::floats(value.dtype(), std::move(shape),
                              std::vector<float>(count, static_cast<float>(value.asDouble())));
    return makeLike(value.dtype(), std::move(shape), std::vector<double>(count, value.asDouble()));
}

KernelOutputs fill(const OpContext &context) {
    const Shape shape = checkedShape(context.dims("shape"));
    // Without a value operand the fill is a float 0, which also makes the result a float tensor.
    const Tensor value = context.has("value") ? context.input("value") : Tensor::scalarFloat(0);
    return {filled(value, shape)};
}

KernelOutputs fillLike(const OpContext &context) {
    // The shape already belongs to an existing tensor, so it is not checked again.
    const Shape shape = context.input("ref_tensor").shape();
    const Tensor value = context.has("value") ? context.input("value") : Tensor::scalarFloat(0);
    return {filled(value, shape)};
}

KernelOutputs range1d(const OpContext &context) {
    const Tensor &start = context.input("start");
    const double first = start.asDouble(), end = context.input("end").asDouble(),
                 step = context.input("step").asDouble();
    if (step == 0)
        throw KernelError("range step 0");
    // The end is exclusive and a partial step counts: 0 to 10 by 3 gives ceil(3.33) = 4 values, 0,
    // 3, 6 and 9. A step pointing away from the end gives a negative span and so an empty range,
    // and a NaN span also ends as 0 because max keeps its first argument when the comparison is
    // false.
    const double span = std::ceil((end - first) / step);
    const auto count = saturatingInt(std::max(0.0, span));
    // Called for its exception alone, and before the vector is sized by count.
    checkedShape({count});
    std::vector<double> values(static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k)
        values[static_cast<std::size_t>(k)] = first + static_cast<double>(k) * step;
    return {makeLike(start.dtype(), {count}, values)};
}

// Keeps the band of the last two axes with `lower` sub-diagonals and `upper` super-diagonals (negative
// keeps the whole triangle), zeroing the rest.
KernelOutputs bandPart(const OpContext &context) {
    const Tensor &x = context.input("x");
    if (x.rank() < 2)
        throw KernelError("band_part needs rank >= 2");
    const std::int64_t lower = context.intOr("lower", -1), upper = context.intOr("upper", -1);
    const std::int64_t rows = x.shape()[x.rank() - 2], columns = x.shape()[x.rank() - 1];
    std::vector<double> values(static_cast<std::size_t>(x.count()));
    for (std::int64_t k = 0; k < x.count(); ++k) {
        // The remainder by rows removes the leading axes, so each matrix of a batch gets the same
        // band. In a 3 by 3 matrix k = 5 is row 1, column 2, kept when upper is negative or at
        // least 1.
        const std::int64_t column = k % columns, row = (k / columns) % rows;
        const bool kept = (lower < 0 || row - column <= lower) && (upper < 0 || column - row <= upper);
        values[static_cast<std::size_t>(k)] = kept ? x.at(k) : 0.0;
    }
    return {makeLike(x.dtype(), x.shape(), values)};
}

KernelOutputs cumsum(const OpContext &context) {
    const Tensor &x = context.input("x");
    const AxisSplit split = splitAround(x.shape(), normalizeAxis(context.intOr("axis", 0), x.rank()));
    const bool exclusive = context.boolOr("exclusive", false), reverse = context.boolOr("reverse", false);
    std::vector<double> values(static_cast<std::size_t>(x.count()));
    for (std::int64_t o = 0; o < split.outer; ++o)
        for (std::int64_t i = 0; i < split.inner; ++i) {
            double sum = 0;
            for (std::int64_t step = 0; step < split.axis; ++step) {
                // Reversing changes only the order of the walk; each sum is still stored at its
                // own place. For [1, 2, 3] this gives 6, 5, 3.
                const std::int64_t a = reverse ? split.axis - 1 - step : step;
                const std::int64_t at = (o * split.axis + a) * split.inner + i;
                // Exclusive stores the sum before adding the element: [1, 2, 3] gives 0, 1, 3
                // instead of 1, 3, 6.
                if (exclusive) {
                    values[static_cast<std::size_t>(at)] = sum;
                    sum += x.at(at);
                } else {
                    sum += x.at(at);
                    values[static_cast<std::size_t>(at)] = sum;
                }
            }
        }
    return {makeLike(x.dtype(), x.shape(), values)};
}

} // namespace

void registerTensorOps(OpRegistry &registry) {
    registry.add("fill", 15, fill);
    registry.add("fill_like", 16, fillLike);
    registry.add("range_1d", 15, range1d);
    registry.add("band_part", 15, bandPart);
    registry.add("cumsum", 15, cumsum);
}

} // namespace sonvale::platform::ml
