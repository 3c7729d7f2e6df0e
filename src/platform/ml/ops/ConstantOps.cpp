/*
 * Turns constants, several of them stored compressed, into dense tensors. The decompressing
 * kernels check that their operands fit together, compute each element in double from its flat
 * row-major index, and give the result the element type of the scale, palette or stored values.
 * Packed palette indices and packed masks go through the same bit reader, after the declared shape
 * has been checked. The plain constant and the cast hand on their operand without such a loop.
 * Registration passes the same at-load flag for the whole family.
 */
#include "platform/ml/TensorLimits.hpp"
#include "platform/ml/ops/BuiltinOps.hpp"
#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"

namespace sonvale::platform::ml {

using mil::DType;
using namespace kernels;

namespace {

KernelOutputs constant(const OpContext &context) {
    return {context.input("val")};
}

// A per-channel operand (scale, zero point) broadcast along `axis` of data, or a scalar.
double perChannel(const Tensor &operand, std::int64_t channel) {
    // A single value serves every channel, so scale and zero point may differ in form: one per
    // channel, the other a scalar.
    return operand.count() == 1 ? operand.at(0) : operand.at(channel);
}

KernelOutputs affineDequantize(const OpContext &context) {
    const Tensor &data = context.input("quantized_data");
    const Tensor &scale = context.input("scale");
    const Tensor &zeroPoint = context.input("zero_point");
    // A rank-0 tensor is treated as having one axis here, so the default axis 0 passes the
    // normalization.
    const std::size_t axis = normalizeAxis(context.intOr("axis", 0), std::max<std::size_t>(data.rank(), 1));
    const AxisSplit split = data.rank() == 0 ? AxisSplit{} : splitAround(data.shape(), axis);
    for (const Tensor *operand : {&scale, &zeroPoint})
        if (operand->count() != 1 && operand->count() != split.axis)
            throw KernelError("scale or zero point does not match the quantized axis");
    std::vector<double> values(static_cast<std::size_t>(data.count()));
    for (std::int64_t k = 0; k < data.count(); ++k) {
        // Recovers the position along the axis from the flat index. For shape [2, 3, 4] and axis
        // 1, `inner` is 4 and element 17 gives 17 / 4 = 4, then 4 % 3 = channel 1.
        const std::int64_t channel = (k / split.inner) % split.axis;
        values[static_cast<std::size_t>(k)] =
            perChannel(scale, channel) * (data.at(k) - perChannel(zeroPoint, channel));
    }
    return {makeLike(scale.isFloat() ? scale.dtype() : DType::fp32, data.shape(), values)};
}

// Bits LSB-first from a byte tensor: element i is bits [i·n, i·n + n).
std::int64_t packedBits(const Tensor &bytes, std::int64_t index, int bits) {
    std::int64_t value = 0;
    for (int b = 0; b < bits; ++b) {
        // An element may straddle two bytes: with 6 bits, element 1 covers bits 6 to 11, two from
        // byte 0 and four from byte 1. That is why the byte is looked up again for each bit.
        const std::int64_t bit = index * bits + b;
        if (bit / 8 >= bytes.count())
            throw KernelError("packed indices are shorter than the shape needs");
        value |= ((saturatingInt(bytes.at(bit / 8)) >> (bit % 8)) & 1) << b;
    }
    return value;
}

Shape declaredShape(const OpContext &context) {
    Shape shape = context.dims("shape");
    try {
        // Runs before the shape sizes any buffer, and turns a size error into a KernelError that
        // shows the shape.
        checkedElementCount(shape);
    } catch (const TensorSizeError &error) {
        throw KernelError("shape " + shapeText(shape) + ": " + error.what());
    }
    return shape;
}

KernelOutputs lutToDense(const OpContext &context) {
    const Tensor &indices = context.input("indices");
    const Tensor &lut = context.input("lut");
    if (context.has("shape")) {
        // Older form: one palette, indices packed into bytes.
        const Shape shape = declaredShape(context);
        int bits = 0;
        // Finds the smallest width whose range covers the palette: 16 entries give 4 bits. The
        // check below then rejects sizes that are not a power of two, a one-entry palette (0 bits)
        // and widths above 8.
        while ((std::int64_t{1} << bits) < lut.count())
            ++bits;
        if ((std::int64_t{1} << bits) != lut.count() || bits == 0 || bits > 8)
            throw KernelError("lut size must be 2, 4, 16, 64 or 256");
        std::vector<double> values(static_cast<std::size_t>(elementCount(shape)));
        for (std::size_t k = 0; k < values.size(); ++k)
            values[k] = lut.at(packedBits(indices, static_cast<std::int64_t>(k), bits));
        return {makeLike(lut.dtype(), shape, values)};
    }
    // Newer form: indices have the output shape; lut is [groups per axis..., palette, vector size].
    if (lut.rank() != indices.rank() + 2)
        throw KernelError("lut rank must be the indices' rank plus two");
    const std::int64_t paletteSize = lut.shape()[lut.rank() - 2];
    const std::int64_t vectorSize = lut.shape()[lut.rank() - 1];
    if (vectorSize != 1)
        throw KernelError("vector palettes are not supported");
    const Shape &shape = indices.shape();
    // Elements per palette group along each axis: 8 elements with 2 groups give 4, so coordinate 5
    // belongs to group 1.
    Shape groupSize(shape.size());
    for (std::size_t d = 0; d < shape.size(); ++d) {
        const std::int64_t groups = lut.shape()[d];
        if (groups <= 0 || shape[d] % groups != 0)
            throw KernelError("lut groups do not divide the shape");
        groupSize[d] = shape[d] / groups;
    }
    const Shape lutStrides = rowMajorStrides(lut.shape()), strides = rowMajorStrides(shape);
    std::vector<double> values(static_cast<std::size_t>(indices.count()));
    for (std::int64_t k = 0; k < indices.count(); ++k) {
        // Finds the start of the element's palette. For shape [4, 6] and a lut of [2, 1, 16, 1],
        // element 15 has coordinates (2, 3), hence groups (1, 0) and offset 16; index 5 then reads
        // lut entry 21.
        std::int64_t offset = 0;
        for (std::size_t d = 0; d < shape.size(); ++d)
            offset += ((k / strides[d]) % shape[d] / groupSize[d]) * lutStrides[d];
        const auto entry = saturatingInt(indices.at(k));
        // An index past the palette could otherwise silently read an entry of the neighbouring
        // group.
        if (entry < 0 || entry >= paletteSize)
            throw KernelError("palette index outside the lut");
        values[static_cast<std::size_t>(k)] = lut.at(offset + entry * lutStrides[shape.size()]);
    }
    return {makeLike(lut.dtype(), shape, values)};
}

KernelOutputs blockwiseShiftScale(const OpContext &context) {
    const Tensor &data = context.input("data");
    const Tensor &scale = context.input("scale");
    // A missing offset counts as 0 below; a present one must match the scale's shape, because both
    // are read at the same flat position.
    const Tensor *offset = context.has("offset") ? &context.input("offset") : nullptr;
    if (scale.rank() != data.rank() || (offset && offset->shape() != scale.shape()))
        throw KernelError("scale and offset must have the data's rank");
    Shape block(data.rank());
    for (std::size_t d = 0; d < data.rank(); ++d) {
        if (scale.shape()[d] <= 0 || data.shape()[d] % scale.shape()[d] != 0)
            throw KernelError("scale does not divide the data into blocks");
        block[d] = data.shape()[d] / scale.shape()[d];
    }
    const Shape strides = rowMajorStrides(data.shape()), scaleStrides = rowMajorStrides(scale.shape());
    std::vector<double> values(static_cast<std::size_t>(data.count()));
    for (std::int64_t k = 0; k < data.count(); ++k) {
        // Maps the element to its block. For data [4, 6] and scale [4, 2] the blocks are [1, 3],
        // so element 10 at (1, 4) lies in block (1, 1) and uses scale entry 3.
        std::int64_t at = 0;
        for (std::size_t d = 0; d < data.rank(); ++d)
            at += ((k / strides[d]) % data.shape()[d] / block[d]) * scaleStrides[d];
        values[static_cast<std::size_t>(k)] = scale.at(at) * (data.at(k) - (offset ? offset->at(at) : 0.0));
    }
    return {makeLike(scale.dtype(), data.shape(), values)};
}

KernelOutputs sparseToDense(const OpContext &context) {
    const Tensor &nonzero = context.input("nonzero_data");
    const Tensor &mask = context.input("mask");
    // The "shape" operand decides how the mask is read: with it, one bit per output element;
    // without it, one mask element per output element, and the mask gives the shape.
    const bool packed = context.has("shape");
    const Shape shape = packed ? declaredShape(context) : mask.shape();
    std::vector<double> values(static_cast<std::size_t>(elementCount(shape)), 0.0);
    // Stored values are consumed in row-major order of the set positions: mask 0, 1, 1, 0 with
    // values 5, 7 gives 0, 5, 7, 0.
    std::int64_t next = 0;
    for (std::size_t k = 0; k < values.size(); ++k) {
        const bool set = packed ? packedBits(mask, static_cast<std::int64_t>(k), 1) != 0
                                : mask.at(static_cast<std::int64_t>(k)) != 0;
        if (!set)
            continue;
        if (next >= nonzero.count())
            throw KernelError("the mask has more set bits than there are values");
        values[k] = nonzero.at(next++);
    }
    // Leftover values mean mask and data do not belong together, so a count that differs in either
    // direction fails.
    if (next != nonzero.count())
        throw KernelError("the mask has fewer set bits than there are values");
    return {makeLike(nonzero.dtype(), shape, values)};
}

KernelOutputs constexprCast(const OpContext &context) {
    const std::string name = context.stringOr("output_dtype", "fp32");
    const auto type = mil::dtypeNamed(name);
    // An unknown spelling and the string type are both refused before the cast, as neither names a
    // numeric target.
    if (!type || *type == DType::string)
        throw KernelError("cannot cast to '" + name + "'");
    return {context.input("source_val").castTo(*type)};
}

} // namespace

void registerConstantOps(OpRegistry &registry) {
    constexpr bool atLoad = true;
    registry.add("const", 15, constant, atLoad);
    registry.add("constexpr_affine_dequantize", 16, affineDequantize, atLoad);
    registry.add("constexpr_lut_to_dense", 16, lutToDense, atLoad);
    registry.add("constexpr_sparse_to_dense", 16, sparseToDense, atLoad);
    registry.add("constexpr_cast", 16, constexprCast, atLoad);
    registry.add("constexpr_blockwise_shift_scale", 18, blockwiseShiftScale, atLoad);
}

} // namespace sonvale::platform::ml
