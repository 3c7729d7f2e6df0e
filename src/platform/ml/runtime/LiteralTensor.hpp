#pragma once

#include "platform/ml/mil/MilTypes.hpp"
#include "platform/ml/runtime/Tensor.hpp"

namespace sonvale::platform::ml {

// The tensor an inline typed literal stands for (`tensor<fp16, [2]>([0x1p-24, 1])`, `int32(3)`,
// `string("fp32")`). Throws `KernelError` when the literal does not fit its declared type.
Tensor literalTensor(const mil::MilValue &value);

// The flat numbers of a (nested) list literal and the shape its nesting gives.
void flattenLiteral(const mil::Literal &literal, std::vector<double> &values, Shape &shape);

} // namespace sonvale::platform::ml
