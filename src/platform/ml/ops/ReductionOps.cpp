/*
 * Reduces tensors along axes, and computes softmax and the k largest or smallest entries along one
 * axis. The reductions share one path: the axes become a layout of extents and strides, a walker
 * visits the input elements with their output index, and a fold per output element builds the
 * result. The arg-reductions also use the position the walker passes. Softmax and top-k instead
 * split the shape around their single axis into outer, axis and inner extents.
 */
#include "platform/ml/ops/BuiltinOps.hpp"
#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/runtime/FloatBufferCache.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

namespace sonvale::platform::ml {

using mil::DType;
using namespace kernels;

namespace {

// Folds the reduced values of one output element; `finish` turns the fold into the result.
struct Reducer {
    // Also what `finish` receives when an output element has nothing to fold: 0 for sums, 1 for
    // products, an infinity for max and min.
    double initial;
    double (*step)(double accumulated, double value);
    double (*finish)(double accumulated, std::int64_t count);
    bool keepsIntegers;
};

// One row per op that a single pass can compute. The lambdas capture nothing, which lets them
// convert to the plain function pointers in the row, so a new one must not capture either.
const std::map<std::string, Reducer> &reducers() {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    auto same = [](double a, std::int64_t) { return a; };
    auto add = [](double a, double v) { return a + v; };
    static const std::map<std::string, Reducer> table{
        {"reduce_sum", {0, add, same, true}},
        {"reduce_mean", {0, add, [](double a, std::int64_t n) { return n ? a / double(n) : std::nan(""); }, false}},
        {"reduce_prod", {1, [](double a, double v) { return a * v; }, same, true}},
        {"reduce_max", {-infinity, [](double a, double v) { return std::max(a, v); }, same, true}},
        {"reduce_min", {infinity, [](double a, double v) { return std::min(a, v); }, same, true}},
        {"reduce_sum_square", {0, [](double a, double v) { return a + v * v; }, same, true}},
        {"reduce_l1_norm", {0, [](double a, double v) { return a + std::fabs(v); }, same, true}},
        {"reduce_l2_norm",
         {0, [](double a, double v) { return a + v * v; }, [](double a, std::int64_t) { return std::sqrt(a); }, false}},
        {"reduce_log_sum", {0, add, [](double a, std::int64_t) { return std::log(a); }, false}},
    };
    return table;
}

// The reduced axes (all when absent), sorted and unique.
std::vector<std::size_t> reducedAxes(const OpContext &context, std::size_t rank) {
    std::vector<std::size_t> axes;
    // A list that is present but empty stays empty, so nothing is reduced, unlike an absent list.
    if (const auto given = context.intsIfPresent("axes")) {
        for (auto axis : *given)
            axes.push_back(normalizeAxis(axis, rank));
    } else {
        axes.resize(rank);
        std::iota(axes.begin(), axes.end(), std::size_t{0});
    }
    std::sort(axes.begin(), axes.end());
    axes.erase(std::unique(axes.begin(), axes.end()), axes.end());
    return axes;
}

struct ReductionLayout {
    // Set when the reduced axes are consecutive: the input is then [outer, reducedCount, inner].
    bool consecutive = false;
    std::int64_t outer = 1, reducedCount = 1, inner = 1;
    Shape kept;        // output shape with keep_dims
    Shape outputShape; // as returned
    Shape reduced;     // extents of the reduced axes
    Shape keptStrides, reducedStrides;
};

// Builds two descriptions of the reduction: strided shapes that work for any axes, and three
// merged extents for axes that touch. For shape [2, 3, 4] and axis 1 the strides are [12, 4, 1],
// so `kept` is [2, 1, 4] with strides [12, 0, 1], `reduced` is [3] with stride 4, and the merged
// extents are 2, 3 and 4.
ReductionLayout layoutFor(const Shape &shape, const std::vector<std::size_t> &axes, bool keepDims) {
    ReductionLayout layout;
    const Shape strides = rowMajorStrides(shape);
    for (std::size_t d = 0; d < shape.size(); ++d) {
        const bool isReduced = std::find(axes.begin(), axes.end(), d) != axes.end();
        if (isReduced) {
            layout.reduced.push_back(shape[d]);
            layout.reducedStrides.push_back(strides[d]);
            layout.kept.push_back(1);
            layout.keptStrides.push_back(0);
            if (keepDims)
                layout.outputShape.push_back(1);
        } else {
            layout.kept.push_back(shape[d]);
            layout.keptStrides.push_back(strides[d]);
            layout.outputShape.push_back(shape[d]);
        }
    }
    // Works only on sorted, unique axes: {1, 2} spans 2 - 1 + 1 = 2 axes and matches its size,
    // while {0, 2} spans 3 with size 2 and needs the strided walk.
    layout.consecutive = axes.empty() || axes.back() - axes.front() + 1 == axes.size();
    if (layout.consecutive && !axes.empty()) {
        for (std::size_t d = 0; d < shape.size(); ++d) {
            if (d < axes.front())
                layout.outer *= shape[d];
            else if (d > axes.back())
                layout.inner *= shape[d];
            else
                layout.reducedCount *= shape[d];
        }
    }
    return layout;
}

// Calls `fold(outputIndex, inputOffset)` for every input element, grouped by output element.
template <typename Fold> void forEachReduced(const ReductionLayout &layout, Fold &&fold) {
    // `fold` also gets a third argument, the row-major position within the reduced axes. With
    // extents 2, 3 and 4, o = 1, r = 2 and i = 3 give output 7, input (3 + 2) * 4 + 3 = 23 and
    // position 2.
    if (layout.consecutive && !layout.reduced.empty()) {
        // The common case (a trailing or middle block of axes) without index arithmetic per element.
        for (std::int64_t o = 0; o < layout.outer; ++o)
            for (std::int64_t r = 0; r < layout.reducedCount; ++r)
                for (std::int64_t i = 0; i < layout.inner; ++i)
                    fold(o * layout.inner + i, (o * layout.reducedCount + r) * layout.inner + i, r);
        return;
    }
    forEachBroadcast(layout.kept, {layout.keptStrides}, [&](std::int64_t out, const std::vector<std::int64_t> &base) {
        if (layout.reduced.empty()) {
            fold(out, base[0], 0);
            return;
        }
        forEachBroadcast(layout.reduced, {layout.reducedStrides},
                         [&](std::int64_t position, const std::vector<std::int64_t> &offset) {
                             fold(out, base[0] + offset[0], position);
                         });
    });
}

KernelOutputs reduceKernel(const OpContext &context) {
    const Tensor &x = context.input("x");
    const auto axes = reducedAxes(context, x.rank());
    const ReductionLayout layout = layoutFor(x.shape(), axes, context.boolOr("keep_dims", false));
    std::int64_t outputs = 1, perOutput = 1;
    for (auto dim : layout.kept)
        outputs *= dim;
    for (auto dim : layout.reduced)
        perOutput *= dim;

    // This op needs two passes and has no row in the table, so it has to return before the lookup
    // below. Subtracting each output's maximum first keeps the exponentials at or below 1: for
    // 1000 and 1000 the sum is 1 + 1 = 2 and the result 1000 + log 2, about 1000.69, whereas
    // exp(1000) overflows a double.
    if (context.opType() == "reduce_log_sum_exp") {
        std::vector<double> maxima(static_cast<std::size_t>(outputs), -std::numeric_limits<double>::infinity());
        forEachReduced(
            layout, [&](std::int64_t o, std::int64_t at, std::int64_t) { maxima[o] = std::max(maxima[o], x.at(at)); });
        std::vector<double> sums(maxima.size(), 0);
        forEachReduced(
            layout, [&](std::int64_t o, std::int64_t at, std::int64_t) { sums[o] += std::exp(x.at(at) - maxima[o]); });
        // An infinite maximum is returned as it is, because infinity minus infinity has put NaN
        // into the sum.
        for (std::size_t o = 0; o < sums.size(); ++o)
            sums[o] = std::isfinite(maxima[o]) ? maxima[o] + std::log(sums[o]) : maxima[o];
        return {makeLike(x.isFloat() ? x.dtype() : DType::fp32, layout.outputShape, sums)};
    }
    const Reducer &reducer = reducers().at(context.opType());
    std::vector<double> values(static_cast<std::size_t>(outputs), reducer.initial);
    forEachReduced(
        layout, [&](std::int64_t o, std::int64_t at, std::int64_t) { values[o] = reducer.step(values[o], x.at(at)); });
    for (double &value : values)
        value = reducer.finish(value, perOutput);
    // Float input keeps its type. A sum of int32 values stays int32, while the mean of int32
    // values 1 and 2 is 1.5 and needs fp32.
    const DType type = x.isFloat() ? x.dtype() : (reducer.keepsIntegers ? x.dtype() : DType::fp32);
    return {makeLike(type, layout.outputShape, values)};
}

KernelOutputs argReduce(const OpContext &context) {
    const Tensor &x = context.input("x");
    const std::size_t axis = normalizeAxis(context.intOr("axis", -1), x.rank());
    const bool wantMax = context.opType() == "reduce_argmax";
    const ReductionLayout layout = layoutFor(x.shape(), {axis}, context.boolOr("keep_dims", false));
    std::int64_t outputs = 1;
    for (auto dim : layout.kept)
        outputs *= dim;
    std::vector<double> best(static_cast<std::size_t>(outputs));
    std::vector<std::int64_t> index(static_cast<std::size_t>(outputs), 0);
    // `best` needs no starting value because position 0 overwrites it; this relies on the walk
    // reaching position 0 of each output before its later positions. For 3, 7, 7 the maximum is
    // reported at index 1, since the comparison is strict.
    forEachReduced(layout, [&](std::int64_t o, std::int64_t at, std::int64_t position) {
        const double value = x.at(at);
        // The first of equal values wins, like NumPy.
        if (position == 0 || (wantMax ? value > best[o] : value < best[o])) {
            best[o] = value;
            index[o] = position;
        }
    });
    return {Tensor::ints(DType::int32, layout.outputShape, std::move(index))};
}

// Softmax along the middle extent of one [axis, inner] block, each of the `inner` columns on its own;
// the loops run along the contiguous inner extent.
void softmaxBlock(const float *in, float *out, std::int64_t axis, std::int64_t inner) {
    // Seeds the maxima with the first row, so `axis` must be at least 1; softmax ensures that by
    // skipping empty blocks.
    std::vector<float> maxima(in, in + inner);
    for (std::int64_t a = 1; a < axis; ++a)
        for (std::int64_t i = 0; i < inner; ++i)
            maxima[i] = std::max(maxima[i], in[a * inner + i]);
    std::vector<double> sums(static_cast<std::size_t>(inner), 0.0);
    for (std::int64_t a = 0; a < axis; ++a)
        for (std::int64_t i = 0; i < inner; ++i) {
            // After subtracting the maximum the exponents are at most 0, so large finite inputs
            // can't overflow, and the largest entry adds about 1 to its sum.
            out[a * inner + i] = expFloat(in[a * inner + i] - maxima[i]);
            sums[i] += out[a * inner + i];
        }
    for (std::int64_t i = 0; i < inner; ++i)
        sums[i] = 1.0 / sums[i];
    for (std::int64_t a = 0; a < axis; ++a)
        for (std::int64_t i = 0; i < inner; ++i)
            out[a * inner + i] = static_cast<float>(out[a * inner + i] * sums[i]);
}

// Softmax of one contiguous row (the last axis): a pass for the maximum, one for the exponentials and
// their sum, one to scale.
void softmaxRow(const float *in, float *out, std::int64_t length) {
    float maximum = -std::numeric_limits<float>::infinity();
    for (std::int64_t k = 0; k < length; ++k)
        maximum = std::max(maximum, in[k]);
    double sum = 0;
    for (std::int64_t k = 0; k < length; ++k) {
        out[k] = expFloat(in[k] - maximum);
        sum += out[k];
    }
    const double inverse = 1.0 / sum;
    for (std::int64_t k = 0; k < length; ++k)
        out[k] = static_cast<float>(out[k] * inverse);
}

KernelOutputs softmax(const OpContext &context) {
    const Tensor &x = context.input("x");
    const AxisSplit split = splitAround(x.shape(), normalizeAxis(context.intOr("axis", -1), x.rank()));
    const FloatView in(x);
    std::vector<float> values = outputFloats(x.count());
    const std::int64_t block = split.axis * split.inner;
    // An empty block gives a range count of 0, so neither helper sees a zero-length axis. Each
    // outer index writes only its own `block` elements, which lets the ranges run in parallel
    // without locking.
    parallelRanges(block > 0 ? split.outer : 0, block, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t o = begin; o < end; ++o) {
            if (split.inner == 1)
                softmaxRow(in.data() + o * block, values.data() + o * block, split.axis);
            else
                softmaxBlock(in.data() + o * block, values.data() + o * block, split.axis, split.inner);
        }
    });
    return {Tensor::floats(x.isFloat() ? x.dtype() : DType::fp32, x.shape(), std::move(values))};
}

KernelOutputs topk(const OpContext &context) {
    const Tensor &x = context.input("x");
    const std::size_t axisIndex = normalizeAxis(context.intOr("axis", -1), x.rank());
    const AxisSplit split = splitAround(x.shape(), axisIndex);
    const std::int64_t k = context.intOr("k", 1);
    if (k < 0 || k > split.axis)
        throw KernelError("k = " + std::to_string(k) + " is outside the axis of " + std::to_string(split.axis));
    const bool ascending = context.boolOr("ascending", false);
    Shape shape = x.shape();
    shape[axisIndex] = k;
    std::vector<double> values;
    std::vector<std::int64_t> indices;
    values.resize(static_cast<std::size_t>(split.outer * k * split.inner));
    indices.resize(values.size());
    std::vector<std::int64_t> order(static_cast<std::size_t>(split.axis));
    for (std::int64_t o = 0; o < split.outer; ++o) {
        for (std::int64_t i = 0; i < split.inner; ++i) {
            auto valueAt = [&](std::int64_t a) { return x.at((o * split.axis + a) * split.inner + i); };
            // Sorts positions, not values, and restarts from 0, 1, 2 for each column because the
            // previous sort left them shuffled. Stability keeps ties in axis order: 5, 9, 9 with k
            // = 2 returns indices 1 and 2.
            std::iota(order.begin(), order.end(), std::int64_t{0});
            std::stable_sort(order.begin(), order.end(), [&](std::int64_t l, std::int64_t r) {
                return ascending ? valueAt(l) < valueAt(r) : valueAt(l) > valueAt(r);
            });
            for (std::int64_t j = 0; j < k; ++j) {
                // The output axis is only k long, so this offset uses k where valueAt uses the
                // full axis extent.
                const auto at = static_cast<std::size_t>((o * k + j) * split.inner + i);
                values[at] = valueAt(order[static_cast<std::size_t>(j)]);
                indices[at] = order[static_cast<std::size_t>(j)];
            }
        }
    }
    return {makeLike(x.dtype(), shape, values), Tensor::ints(DType::int32, shape, std::move(indices))};
}

} // namespace

void registerReductionOps(OpRegistry &registry) {
    // Taking the names from the table means that each row is registered and that the `at` lookup
    // in reduceKernel finds it.
    for (const auto &entry : reducers())
        registry.add(entry.first, 15, reduceKernel);
    registry.add("reduce_log_sum_exp", 15, reduceKernel);
    registry.add("reduce_argmax", 15, argReduce);
    registry.add("reduce_argmin", 15, argReduce);
    registry.add("softmax", 15, softmax);
    registry.add("topk", 15, topk);
}

} // namespace sonvale::platform::ml
