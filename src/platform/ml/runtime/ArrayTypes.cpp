/*
 * Maps element types between the program's tensors and the arrays exchanged with callers, and
 * turns an input array into a tensor. The two type mappings are not inverses: uint8 maps to an
 * int32 array, and int32 maps back to int32. The declared type, not the array's own, first decides
 * between float and integer storage; only then can a matching array be viewed instead of copied.
 */
#include "platform/ml/runtime/ArrayTypes.hpp"

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/runtime/FloatBufferCache.hpp"

#include <memory>

namespace sonvale::platform::ml {

using mil::DType;

MLMultiArrayDataType arrayTypeFor(DType type, const std::string &feature) {
    switch (type) {
    case DType::fp16:
        return MLMultiArrayDataType::float16;
    case DType::fp32:
        return MLMultiArrayDataType::float32;
    case DType::fp64:
        return MLMultiArrayDataType::float64;
    case DType::int8:
        return MLMultiArrayDataType::int8;
    // Int32 holds the full range of each of these, up to 65535 for uint16, so widening loses
    // nothing.
    case DType::int32:
    case DType::int16:
    case DType::uint16:
    case DType::uint8:
    case DType::boolean:
        return MLMultiArrayDataType::int32;
    default:
        break;
    }
    throw MLModelError(MLModelErrorCode::io,
                       "feature '" + feature + "' has type " + mil::dtypeName(type) + ", which no array type can hold");
}

DType tensorTypeFor(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::float16:
        return DType::fp16;
    case MLMultiArrayDataType::float64:
        return DType::fp64;
    case MLMultiArrayDataType::int8:
        return DType::int8;
    case MLMultiArrayDataType::int32:
        return DType::int32;
    case MLMultiArrayDataType::float32:
        break;
    }
    return DType::fp32;
}

Tensor tensorFromArray(const MLMultiArray &array, DType type) {
    if (mil::isFloating(type)) {
        if (type == DType::fp32 && array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
            // The tensor owns a share of the array's memory, which keeps it alive.
            return Tensor::borrowed(type, array.shape(),
                                    std::shared_ptr<const float>(array.sharedDataPointer(), array.data<float>()));
        }
        // A recycled buffer may still hold old values, so the read must fill every element.
        std::vector<float> values = outputFloats(array.count());
        array.readFloats(values);
        // Widened float16 values are exact fp16 values already; a float32 source gives no such
        // guarantee, 0.1f for one.
        if (type == DType::fp16 && array.dataType() == MLMultiArrayDataType::float16)
            return Tensor::representable(type, array.shape(), std::move(values));
        return Tensor::floats(type, array.shape(), std::move(values));
    }
    // Integers and booleans of every width are gathered as 64-bit values, with the declared type
    // passed alongside.
    std::vector<std::int64_t> values(static_cast<std::size_t>(array.count()));
    for (std::int64_t k = 0; k < array.count(); ++k)
        values[static_cast<std::size_t>(k)] = saturatingInt(array.value(k));
    return Tensor::ints(type, array.shape(), std::move(values));
}

} // namespace sonvale::platform::ml
