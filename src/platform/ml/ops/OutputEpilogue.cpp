/*
 * Adds a residual to finished output values and then sets those not above zero to zero, where the
 * context asks for either. of() checks the residual once and apply() relies on that, so each
 * output value must pass through exactly once, part by part or through applyToAll().
 */
#include "platform/ml/ops/OutputEpilogue.hpp"

#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/runtime/KernelError.hpp"
#include "platform/ml/runtime/OpContext.hpp"

#include <algorithm>

namespace sonvale::platform::ml::kernels {

namespace {

void addResidual(float *__restrict out, const float *__restrict residual, std::int64_t count) {
    for (std::int64_t k = 0; k < count; ++k)
        out[k] += residual[k];
}

void rectify(float *out, std::int64_t count) {
    for (std::int64_t k = 0; k < count; ++k)
        out[k] = out[k] > 0.0f ? out[k] : 0.0f;
}

} // namespace

OutputEpilogue OutputEpilogue::of(const OpContext &context, std::int64_t count) {
    OutputEpilogue epilogue;
    epilogue.relu = context.fusedRelu();
    if (const Tensor *residual = context.fusedResidual()) {
        if (residual->count() != count || !residual->isFloat())
            throw KernelError("the folded-in addend " + shapeText(residual->shape()) + " does not match the output");
        epilogue.residual = residual->f();
    }
    return epilogue;
}

void OutputEpilogue::apply(float *out, std::int64_t offset, std::int64_t count) const noexcept {
    // The order matters: 1 with residual -3 gives 0 this way, but -2 if rectified first.
    if (residual != nullptr)
        addResidual(out, residual + offset, count);
    if (relu)
        rectify(out, count);
}

void OutputEpilogue::applyToAll(float *out, std::int64_t count) const {
    if (empty())
        return;
    // The range start doubles as the offset, keeping output and residual aligned.
    parallelRanges(count, 1, [&](std::int64_t first, std::int64_t end) { apply(out + first, first, end - first); });
}

} // namespace sonvale::platform::ml::kernels
