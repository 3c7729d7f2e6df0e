#include "platform/math/ComputePool.hpp"
#include "platform/math/MatrixProduct.hpp"
#include "platform/ml/ops/BuiltinOps.hpp"
#include "platform/ml/ops/FewRowProduct.hpp"
#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/runtime/FloatBufferCache.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"

#include <cmath>
#include <limits>

namespace sonvale::platform::ml {

using mil::DType;
using namespace kernels;

namespace {

struct AttentionShape {
    Shape batch;
    std::int64_t batches, queries, keys, depth, valueDepth;
};

AttentionShape attentionShape(const Tensor &q, const Tensor &k, const Tensor &v) {
    if (q.rank() < 2 || k.rank() != q.rank() || v.rank() != q.rank())
        throw KernelError("query, key and value need the same rank >= 2");
    const std::size_t r = q.rank();
    const Shape batch(q.shape().begin(), q.shape().end() - 2);
    if (Shape(k.shape().begin(), k.shape().end() - 2) != batch ||
        Shape(v.shape().begin(), v.shape().end() - 2) != batch)
        throw KernelError("query, key and value have different batch shapes");
    const AttentionShape s{batch,           elementCount(batch), q.shape()[r - 2], k.shape()[r - 2], q.shape()[r - 1],
                           v.shape()[r - 1]};
    if (k.shape()[r - 1] != s.depth || v.shape()[r - 2] != s.keys)
        throw KernelError("key " + shapeText(k.shape()) + " and value " + shapeText(v.shape()) + " do not fit query " +
                          shapeText(q.shape()));
    return s;
}

// The mask as additive scores over [batches, queries, keys]: a boolean mask adds −∞ where it is false.
std::vector<float> additiveMask(const Tensor &mask, const AttentionShape &s) {
    Shape full = s.batch;
    full.push_back(s.queries);
    full.push_back(s.keys);
    if (broadcastShapes(mask.shape(), full) != full)
        throw KernelError("attn_mask " + shapeText(mask.shape()) + " does not broadcast to " + shapeText(full));
    std::vector<float> values(static_cast<std::size_t>(elementCount(full)));
    const bool boolean = mask.dtype() == DType::boolean;
    forEachBroadcast(
        full, {broadcastStrides(mask.shape(), full)}, [&](std::int64_t linear, const std::vector<std::int64_t> &at) {
            const double m = mask.at(at[0]);
            values[static_cast<std::size_t>(linear)] =
                boolean ? (m != 0 ? 0.0f : -std::numeric_limits<float>::infinity()) : static_cast<float>(m);
        });
    return values;
}

// Softmax of one row in place. A row whose every score is −∞ (a query that may attend to nothing) gets
// zero weights instead of NaNs, so one fully masked query cannot poison the rest of the network.
void softmaxRow(float *row, std::int64_t length) {
    float largest = -std::numeric_limits<float>::infinity();
    for (std::int64_t k = 0; k < length; ++k)
        largest = std::max(largest, row[k]);
    if (largest == -std::numeric_limits<float>::infinity()) {
        std::fill(row, row + length, 0.0f);
        return;
    }
    double sum = 0;
    for (std::int64_t k = 0; k < length; ++k) {
        row[k] = std::exp(row[k] - largest);
        sum += row[k];
    }
    const float scale = static_cast<float>(1.0 / sum);
    for (std::int64_t k = 0; k < length; ++k)
        row[k] *= scale;
}

KernelOutputs scaledDotProductAttention(const OpContext &context) {
    const Tensor &query = context.input("query");
    const Tensor &key = context.input("key");
    const Tensor &value = context.input("value");
    const AttentionShape s = attentionShape(query, key, value);
    std::vector<float> mask;
    if (context.has("attn_mask"))
        mask = additiveMask(context.input("attn_mask"), s);
    const FloatView q(query), k(key), v(value);
    const float scale = s.depth > 0 ? static_cast<float>(1.0 / std::sqrt(double(s.depth))) : 1.0f;
    std::vector<float> out = outputFloats(elementCount({s.batches, s.queries, s.valueDepth}));
    const std::int64_t plane = elementCount({s.queries, s.keys});
    // Heads are independent: each runs its two products and softmax rows on one thread. A step of a
    // decoder brings a few queries: their products take the path whose rows keep their bits whatever
    // the number of queries, so the rows of earlier steps come out the same and later layers can reuse
    // their work.
    const auto attendHeads = [&](std::int64_t first, std::int64_t end) {
        std::vector<float> scores(static_cast<std::size_t>(plane));
        for (std::int64_t b = first; b < end; ++b) {
            multiplyRows(s.queries, s.keys, s.depth, {q.data() + b * s.queries * s.depth, s.depth},
                         {k.data() + b * s.keys * s.depth, s.depth, true}, scores.data(), s.keys);
            for (std::int64_t row = 0; row < s.queries; ++row) {
                float *target = scores.data() + row * s.keys;
                for (std::int64_t j = 0; j < s.keys; ++j)
                    target[j] *= scale;
                if (!mask.empty()) {
                    const float *added = mask.data() + (b * s.queries + row) * s.keys;
                    for (std::int64_t j = 0; j < s.keys; ++j)
                        target[j] += added[j];
                }
                softmaxRow(target, s.keys);
            }
            multiplyRows(s.queries, s.valueDepth, s.keys, {scores.data(), s.keys},
                         {v.data() + b * s.keys * s.valueDepth, s.valueDepth},
                         out.data() + b * s.queries * s.valueDepth, s.valueDepth);
        }
    };
    const std::int64_t headWork = s.queries * s.keys * (s.depth + s.valueDepth);
    math::ComputePool::shared().parallelForWork(s.batches, 1, s.batches * headWork, attendHeads);
    Shape shape = s.batch;
    shape.push_back(s.queries);
    shape.push_back(s.valueDepth);
    return {Tensor::floats(query.isFloat() ? query.dtype() : DType::fp32, std::move(shape), std::move(out))};
}

} // namespace

void registerAttentionOps(OpRegistry &registry) {
    registry.add("scaled_dot_product_attention", 18, scaledDotProductAttention);
}

} // namespace sonvale::platform::ml
