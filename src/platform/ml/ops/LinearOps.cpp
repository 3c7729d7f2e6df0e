#include "platform/math/MatrixProduct.hpp"
#include "platform/ml/ops/BuiltinOps.hpp"
#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/runtime/FloatBufferCache.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"

namespace sonvale::platform::ml {

using mil::DType;
using namespace kernels;

namespace {

// C[m×n] = A[m×k] · B (B is k×n, or n×k when `transposeB`), all row-major floats.
void multiply(const float *a, bool transposeA, const float *b, bool transposeB, float *c, std::int64_t m,
              std::int64_t n, std::int64_t k) {
    math::multiply(m, n, k, {a, transposeA ? m : k, transposeA}, {b, transposeB ? k : n, transposeB}, c, n);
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
    float beta = 0.0f;
    if (context.has("bias")) {
        // Every row starts as the bias and the product is added onto it.
        const Tensor &bias = context.input("bias");
        if (bias.count() != outFeatures)
            throw KernelError("bias " + shapeText(bias.shape()) + " does not fit the weight");
        const FloatView bs(bias);
        parallelRanges(rows, outFeatures, [&](std::int64_t first, std::int64_t end) {
            for (std::int64_t r = first; r < end; ++r)
                std::copy_n(bs.data(), outFeatures, out.data() + r * outFeatures);
        });
        beta = 1.0f;
    }
    math::multiply(rows, outFeatures, inFeatures, {xs.data(), inFeatures}, {ws.data(), inFeatures, true}, out.data(),
                   outFeatures, 1.0f, beta);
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
