#include "platform/ml/ops/BuiltinOps.hpp"
#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"

#include <cmath>
#include <random>

namespace sonvale::platform::ml {

using mil::DType;
using namespace kernels;

namespace {

// A seed of -1 (the default) draws fresh values on every run; any other seed makes the op repeat the
// same values, which is how a caller gets reproducible output from a model with noise sources.
// The draws use our own transforms of a fixed engine so a seed gives the same values on every build.
class Draw {
public:
    explicit Draw(std::int64_t seed)
        : engine_(seed == -1 ? std::random_device{}() : static_cast<std::uint64_t>(seed)) {}

    double uniform() { return double(engine_() >> 11) * 0x1.0p-53; }
    double normal() {
        // Box–Muller; 1 − u keeps the logarithm finite.
        const double u = 1.0 - uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
    }

private:
    std::mt19937_64 engine_;
};

Shape requestedShape(const OpContext &context) {
    Shape shape = context.dims("shape");
    for (auto extent : shape)
        if (extent < 0)
            throw KernelError("shape " + shapeText(shape) + " has a negative extent");
    elementCount(shape);
    return shape;
}

template <typename Generate> KernelOutputs randomTensor(const OpContext &context, Generate generate) {
    const Shape shape = requestedShape(context);
    Draw draw(context.intOr("seed", -1));
    std::vector<float> values(static_cast<std::size_t>(elementCount(shape)));
    for (float &value : values)
        value = static_cast<float>(generate(draw));
    return {Tensor::floats(DType::fp32, shape, std::move(values))};
}

KernelOutputs randomNormal(const OpContext &context) {
    const double mean = context.floatOr("mean", 0), deviation = context.floatOr("stddev", 1);
    return randomTensor(context, [=](Draw &draw) { return mean + deviation * draw.normal(); });
}

KernelOutputs randomUniform(const OpContext &context) {
    const double low = context.floatOr("low", 0), high = context.floatOr("high", 1);
    return randomTensor(context, [=](Draw &draw) { return low + (high - low) * draw.uniform(); });
}

KernelOutputs randomBernoulli(const OpContext &context) {
    const double probability = context.floatOr("prob", 0.5);
    return randomTensor(context, [=](Draw &draw) { return draw.uniform() < probability ? 1.0 : 0.0; });
}

} // namespace

void registerRandomOps(OpRegistry &registry) {
    registry.add("random_normal", 15, randomNormal);
    registry.add("random_uniform", 15, randomUniform);
    registry.add("random_bernoulli", 15, randomBernoulli);
}

} // namespace sonvale::platform::ml
