#include "platform/math/MatrixProduct.hpp"
#include "platform/ml/ops/BuiltinOps.hpp"
#include "platform/ml/ops/FewRowProduct.hpp"
#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/runtime/FloatBufferCache.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace sonvale::platform::ml {

using mil::DType;
using namespace kernels;

namespace {

// C[m×n] = A[m×k] · B (B is k×n, or n×k when `transposeB`), all row-major floats.
void multiply(const float *a, bool transposeA, const float *b, bool transposeB, float *c, std::int64_t m,
              std::int64_t n, std::int64_t k) {
    multiplyRows(m, n, k, {a, transposeA ? m : k, transposeA}, {b, transposeB ? k : n, transposeB}, c, n, false);
}

// The previous call's input and output rows of one linear layer with constant weights and bias. A
// decoder run once per generated token over its whole prefix hands in the rows of the call before plus
// a new one: their outputs are taken over instead of worked out again. Rows are matched bit for bit, so
// a row that is taken over is exactly the input that gave the kept output. A layer whose calls keep
// bringing new rows only (an encoder, a recurrent step) soon stops keeping them.
class PreviousRows {
public:
    // Calls with more rows or wider rows than this keep nothing: their copies would cost memory for
    // layers that never see the same rows twice.
    static constexpr std::int64_t kFloatLimit = 1 << 18;
    // Calls in a row that take over nothing before the layer stops keeping rows.
    static constexpr int kMissesBeforeGivingUp = 8;

    // Copies into `out` the outputs of the leading rows of `x` that equal the previous call's; returns
    // how many.
    std::int64_t reuse(const float *x, std::int64_t rows, std::int64_t inFeatures, float *out,
                       std::int64_t outFeatures) const {
        std::lock_guard lock(mutex_);
        if (givenUp() || inFeatures != inFeatures_ || outFeatures != outFeatures_)
            return 0;
        const std::int64_t candidates = std::min(rows, rows_);
        std::int64_t same = 0;
        while (same < candidates && std::memcmp(x + same * inFeatures, inputs_.data() + same * inFeatures,
                                                sizeof(float) * static_cast<std::size_t>(inFeatures)) == 0)
            ++same;
        std::copy_n(outputs_.data(), same * outFeatures, out);
        misses_ = same == 0 ? misses_ + 1 : 0;
        if (givenUp()) {
            inputs_ = {};
            outputs_ = {};
            rows_ = 0;
        }
        return same;
    }

    void remember(const float *x, std::int64_t rows, std::int64_t inFeatures, const float *out,
                  std::int64_t outFeatures) const {
        std::lock_guard lock(mutex_);
        if (givenUp())
            return;
        inputs_.assign(x, x + rows * inFeatures);
        outputs_.assign(out, out + rows * outFeatures);
        rows_ = rows;
        inFeatures_ = inFeatures;
        outFeatures_ = outFeatures;
    }

private:
    bool givenUp() const { return misses_ >= kMissesBeforeGivingUp; }

    mutable std::mutex mutex_;
    mutable std::vector<float> inputs_, outputs_;
    mutable std::int64_t rows_ = 0, inFeatures_ = -1, outFeatures_ = -1;
    mutable int misses_ = 0;
};

// The kept rows of this linear step, or none when the model was not loaded to reuse unchanged work, its
// weight or bias may change between calls, or the call is too large to keep. Reuse is asked for because
// a taken-over row may come from a product of another row count, which can round differently from a
// fresh one: a model loaded without it gives the same outputs whatever it was asked before.
const PreviousRows *previousRows(const OpContext &context, std::int64_t rows, std::int64_t inFeatures,
                                 std::int64_t outFeatures) {
    if (!context.reusesUnchangedWork() || rows * (inFeatures + outFeatures) > PreviousRows::kFloatLimit ||
        !context.isConstant("weight") || (context.has("bias") && !context.isConstant("bias")))
        return nullptr;
    return static_cast<const PreviousRows *>(
        context.derived([] { return std::static_pointer_cast<const void>(std::make_shared<PreviousRows>()); }).get());
}

DType floatType(const Tensor &x) {
    return x.isFloat() ? x.dtype() : DType::fp32;
}

KernelOutputs linear(const OpContext &context) {
    const Tensor &x = context.input("x");
    const Tensor &weight = context.input("weight");
    if (x.rank() < 1 || weight.rank() != 2)
        throw KernelError("linear needs x of rank >= 1 and a 2-D weight");
    const std::int64_t inFeatures = x.shape().back();
    const std::int64_t outFeatures = weight.shape()[0];
    if (weight.shape()[1] != inFeatures) {
        throw KernelError("weight " + shapeText(weight.shape()) + " does not fit x " + shapeText(x.shape()));
    }
    const std::int64_t rows = inFeatures == 0 ? 0 : x.count() / inFeatures;
    Shape shape = x.shape();
    shape.back() = outFeatures;
    const FloatView xs(x), ws(weight);
    std::vector<float> out = outputFloats(elementCount({rows, outFeatures}));
    const PreviousRows *previous = previousRows(context, rows, inFeatures, outFeatures);
    const std::int64_t known = previous ? previous->reuse(xs.data(), rows, inFeatures, out.data(), outFeatures) : 0;
    float *fresh = out.data() + known * outFeatures;
    bool withBias = false;
    if (context.has("bias")) {
        // Every row starts as the bias and the product is added onto it.
        const Tensor &bias = context.input("bias");
        if (bias.count() != outFeatures)
            throw KernelError("bias " + shapeText(bias.shape()) + " does not fit the weight");
        const FloatView bs(bias);
        parallelRanges(rows - known, outFeatures, [&](std::int64_t first, std::int64_t end) {
            for (std::int64_t r = first; r < end; ++r)
                std::copy_n(bs.data(), outFeatures, fresh + r * outFeatures);
        });
        withBias = true;
    }
    multiplyRows(rows - known, outFeatures, inFeatures, {xs.data() + known * inFeatures, inFeatures},
                 {ws.data(), inFeatures, true}, fresh, outFeatures, withBias);
    if (previous)
        previous->remember(xs.data(), rows, inFeatures, out.data(), outFeatures);
    return {Tensor::floats(floatType(x), shape, std::move(out))};
}

KernelOutputs matmul(const OpContext &context) {
    const Tensor &x = context.input("x");
    const Tensor &y = context.input("y");
    const bool transposeX = context.boolOr("transpose_x", false);
    const bool transposeY = context.boolOr("transpose_y", false);
    if (x.rank() == 0 || y.rank() == 0)
        throw KernelError("matmul needs operands of rank >= 1");
    // Rank-1 operands are promoted to matrices and the added axis is dropped again at the end.
    Shape xs = x.shape(), ys = y.shape();
    const bool xVector = xs.size() == 1, yVector = ys.size() == 1;
    if (xVector)
        xs.insert(xs.begin(), 1);
    if (yVector)
        ys.push_back(1);
    const std::int64_t m = transposeX && !xVector ? xs[xs.size() - 1] : xs[xs.size() - 2];
    const std::int64_t k = transposeX && !xVector ? xs[xs.size() - 2] : xs[xs.size() - 1];
    const std::int64_t ky = transposeY && !yVector ? ys[ys.size() - 1] : ys[ys.size() - 2];
    const std::int64_t n = transposeY && !yVector ? ys[ys.size() - 2] : ys[ys.size() - 1];
    if (k != ky)
        throw KernelError("matmul of " + shapeText(x.shape()) + " and " + shapeText(y.shape()) +
                          ": inner sizes differ");
    const Shape xBatch(xs.begin(), xs.end() - 2), yBatch(ys.begin(), ys.end() - 2);
    const Shape batch = broadcastShapes(xBatch, yBatch);
    const FloatView xv(x), yv(y);
    std::int64_t batches = 1;
    for (auto dim : batch)
        batches *= dim;
    std::vector<float> out = outputFloats(elementCount({batches, m, n}));
    const std::vector<Shape> strides{broadcastStrides(xBatch, batch), broadcastStrides(yBatch, batch)};
    forEachBroadcast(batch, strides, [&](std::int64_t b, const std::vector<std::int64_t> &offsets) {
        multiply(xv.data() + offsets[0] * m * k, transposeX && !xVector, yv.data() + offsets[1] * k * n,
                 transposeY && !yVector, out.data() + b * m * n, m, n, k);
    });
    Shape shape = batch;
    if (!xVector)
        shape.push_back(m);
    if (!yVector)
        shape.push_back(n);
    return {Tensor::floats(floatType(x), shape, std::move(out))};
}

} // namespace

void registerLinearOps(OpRegistry &registry) {
    registry.add("linear", 15, linear);
    registry.add("matmul", 15, matmul);
}

} // namespace sonvale::platform::ml
