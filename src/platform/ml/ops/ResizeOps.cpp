/*
 * Resizes the last two axes of a tensor by nearest-neighbour or bilinear sampling. Both kernels
 * first derive the output size from the scale factors, then map output positions back to input
 * positions, fill a flat buffer in row-major order and wrap it with the new shape. The bilinear
 * kernel works out its row and column sample points once and reuses them for every plane.
 */
#include "platform/ml/ops/BuiltinOps.hpp"
#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"

#include <algorithm>
#include <cmath>

namespace sonvale::platform::ml {

using mil::DType;
using namespace kernels;

namespace {

// The last two axes of x ([*, H, W]) scaled by the op's factors.
struct Plane {
    std::int64_t planes, inHeight, inWidth, outHeight, outWidth;
    double scaleHeight, scaleWidth;
};

Plane planeOf(const OpContext &context, const Tensor &x) {
    if (x.rank() < 3)
        throw KernelError("upsampling needs x of rank >= 3, got " + shapeText(x.shape()));
    const double sh = context.floatOr("scale_factor_height", 1), sw = context.floatOr("scale_factor_width", 1);
    // The form !(sh > 0) rejects NaN as well, and the upper bound applies before the sizes are
    // cast to integers.
    if (!(sh > 0) || !(sw > 0) || sh > 1e6 || sw > 1e6)
        throw KernelError("scale factors must be positive");
    const std::int64_t h = x.shape()[x.rank() - 2], w = x.shape()[x.rank() - 1];
    // Leading axes are merged into one plane count. Output sizes round down: height 5 at factor
    // 1.5 gives 7.5, so 7 rows.
    Plane p{elementCount(Shape(x.shape().begin(), x.shape().end() - 2)), h, w,
            static_cast<std::int64_t>(std::floor(double(h) * sh)), static_cast<std::int64_t>(std::floor(double(w) * sw)),
            sh, sw};
    elementCount({p.planes, p.outHeight, p.outWidth});
    return p;
}

Tensor resized(const Tensor &x, const Plane &p, std::vector<float> values) {
    Shape shape = x.shape();
    shape[shape.size() - 2] = p.outHeight;
    shape[shape.size() - 1] = p.outWidth;
    return Tensor::floats(x.isFloat() ? x.dtype() : DType::fp32, std::move(shape), std::move(values));
}

KernelOutputs upsampleNearest(const OpContext &context) {
    const Tensor &x = context.input("x");
    const Plane p = planeOf(context, x);
    const auto source = [](std::int64_t o, double scale, std::int64_t size) {
        // With size 3 and scale 2, outputs 0 to 5 read inputs 0, 0, 1, 1, 2, 2. The clamp keeps a
        // quotient that rounds up to `size` inside the input.
        return std::min(static_cast<std::int64_t>(std::floor(double(o) / scale)), size - 1);
    };
    const FloatView xs(x);
    std::vector<float> out(static_cast<std::size_t>(p.planes * p.outHeight * p.outWidth));
    std::size_t at = 0;
    for (std::int64_t n = 0; n < p.planes; ++n)
        for (std::int64_t oy = 0; oy < p.outHeight; ++oy) {
            const float *row = xs.data() + (n * p.inHeight + source(oy, p.scaleHeight, p.inHeight)) * p.inWidth;
            for (std::int64_t ox = 0; ox < p.outWidth; ++ox)
                out[at++] = row[source(ox, p.scaleWidth, p.inWidth)];
        }
    return {resized(x, p, std::move(out))};
}

// Where output position o samples the input: corners aligned, half-pixel centres, or the legacy o / scale.
struct Sample {
    std::int64_t low, high;
    float weight; // of `high`
};

Sample samplePoint(std::int64_t o, std::int64_t inSize, std::int64_t outSize, double scale, bool alignCorners,
                   bool halfPixel) {
    // Aligned corners take precedence over half-pixel centres. For input size 2, output size 4 and
    // scale 2, output 1 lands at 1 * 1 / 3 = 0.33 with aligned corners, 1.5 / 2 - 0.5 = 0.25 with
    // half-pixel centres and 0.5 otherwise.
    double position;
    if (alignCorners)
        position = outSize > 1 ? double(o) * double(inSize - 1) / double(outSize - 1) : 0.0;
    else if (halfPixel)
        position = std::max(0.0, (double(o) + 0.5) / scale - 0.5);
    else
        position = double(o) / scale;
    // A position past the last input is pinned to it; `low` and `high` are then the same index and
    // the weight is 0.
    position = std::min(position, double(inSize - 1));
    const auto low = static_cast<std::int64_t>(std::floor(position));
    return {low, std::min(low + 1, inSize - 1), static_cast<float>(position - double(low))};
}

KernelOutputs upsampleBilinear(const OpContext &context) {
    const Tensor &x = context.input("x");
    const Plane p = planeOf(context, x);
    const bool alignCorners = context.boolOr("align_corners", true);
    // Unless given, this is the opposite of align_corners, so the o / scale mapping applies only
    // when both are explicitly false.
    const bool halfPixel = context.boolOr("half_pixel_centers", !alignCorners);
    std::vector<Sample> ys, xsamples;
    for (std::int64_t o = 0; o < p.outHeight; ++o)
        ys.push_back(samplePoint(o, p.inHeight, p.outHeight, p.scaleHeight, alignCorners, halfPixel));
    for (std::int64_t o = 0; o < p.outWidth; ++o)
        xsamples.push_back(samplePoint(o, p.inWidth, p.outWidth, p.scaleWidth, alignCorners, halfPixel));
    const FloatView xs(x);
    std::vector<float> out(static_cast<std::size_t>(p.planes * p.outHeight * p.outWidth));
    std::size_t at = 0;
    for (std::int64_t n = 0; n < p.planes; ++n) {
        const float *plane = xs.data() + n * p.inHeight * p.inWidth;
        for (const Sample &y : ys) {
            const float *top = plane + y.low * p.inWidth, *bottom = plane + y.high * p.inWidth;
            for (const Sample &s : xsamples) {
                // Blends across both rows, then between them: 0 and 10 above, 20 and 30 below,
                // with weights 0.25 across and 0.5 down, give 2.5, 22.5 and finally 12.5.
                const float upper = top[s.low] + (top[s.high] - top[s.low]) * s.weight;
                const float lower = bottom[s.low] + (bottom[s.high] - bottom[s.low]) * s.weight;
                out[at++] = upper + (lower - upper) * y.weight;
            }
        }
    }
    return {resized(x, p, std::move(out))};
}

} // namespace

void registerResizeOps(OpRegistry &registry) {
    registry.add("upsample_nearest_neighbor", 15, upsampleNearest);
    registry.add("upsample_bilinear", 15, upsampleBilinear);
}

} // namespace sonvale::platform::ml
