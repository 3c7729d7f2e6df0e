#include "platform/ml/runtime/ArrayTypes.hpp"

#include "platform/ml/MLModelError.hpp"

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

} // namespace sonvale::platform::ml
