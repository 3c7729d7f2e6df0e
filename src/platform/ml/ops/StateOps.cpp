/*
 * Moves whole tensors between a program's values and the MLMultiArray buffers that hold its state.
 * readState turns the buffer into a tensor of the matching element type, and writeState puts a
 * tensor of the same shape back. Both take the fast float route when they can and otherwise go
 * element by element through doubles.
 */
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/ops/BuiltinOps.hpp"
#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/runtime/ArrayTypes.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"

namespace sonvale::platform::ml {

using mil::DType;
using namespace kernels;

namespace {

KernelOutputs readState(const OpContext &context) {
    const MLMultiArray &buffer = context.state("input");
    const mil::DType type = tensorTypeFor(buffer.dataType());
    // A floating buffer's values widen exactly to floats, so they need no second rounding.
    if (mil::isFloating(type))
        return {Tensor::representable(type, buffer.shape(), buffer.toFloats())};
    std::vector<double> values(static_cast<std::size_t>(buffer.count()));
    for (std::int64_t k = 0; k < buffer.count(); ++k)
        values[static_cast<std::size_t>(k)] = buffer.value(k);
    return {makeLike(tensorTypeFor(buffer.dataType()), buffer.shape(), values)};
}

KernelOutputs writeState(const OpContext &context) {
    MLMultiArray &buffer = context.state("input");
    const Tensor &data = context.input("data");
    // The shapes must match exactly: nothing is broadcast, and an equal element count is not
    // enough.
    if (data.shape() != buffer.shape()) {
        throw KernelError("cannot write " + shapeText(data.shape()) + " into a state of shape " +
                          shapeText(buffer.shape()));
    }
    // The data's type picks the route, not the buffer's. The result is the changed buffer, so no
    // output is returned.
    if (data.isFloat()) {
        buffer.assignFloats({data.f(), static_cast<std::size_t>(data.count())});
        return {};
    }
    for (std::int64_t k = 0; k < data.count(); ++k)
        buffer.setValue(k, data.at(k));
    return {};
}

} // namespace

void registerStateOps(OpRegistry &registry) {
    registry.add("read_state", 18, readState);
    registry.add("write_state", 18, writeState);
}

} // namespace sonvale::platform::ml
