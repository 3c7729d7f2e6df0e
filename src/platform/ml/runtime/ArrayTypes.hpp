#pragma once

#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/mil/MilTypes.hpp"
#include "platform/ml/runtime/Tensor.hpp"

#include <string>

namespace sonvale::platform::ml {

// The array type a program element type is exchanged as (booleans and narrow integers travel as Int32);
// throws `MLModelError` for types with none.
MLMultiArrayDataType arrayTypeFor(mil::DType type, const std::string &feature);
mil::DType tensorTypeFor(MLMultiArrayDataType type);

// An input array as a tensor of the declared element type, read in logical order (any strides). A dense
// float32 array given for an fp32 input is read in place: the tensor views the caller's memory (kept
// alive with it), and no operation writes over it. Any other floating array is converted in one pass
// into memory that is not zeroed first (the interpreter computes in floats, so even a float16 array for
// an fp16 input is widened).
Tensor tensorFromArray(const MLMultiArray &array, mil::DType type);

} // namespace sonvale::platform::ml
