#pragma once

#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/mil/MilTypes.hpp"

#include <string>

namespace sonvale::platform::ml {

// The array type a program element type is exchanged as (booleans and narrow integers travel as Int32);
// throws `MLModelError` for types with none.
MLMultiArrayDataType arrayTypeFor(mil::DType type, const std::string &feature);
mil::DType tensorTypeFor(MLMultiArrayDataType type);

} // namespace sonvale::platform::ml
