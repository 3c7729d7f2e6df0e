#pragma once

#include "platform/ml/runtime/Tensor.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sonvale::platform::ml {

// The operations whose arithmetic grows faster than their operands and result: matrix products,
// convolutions, attention and recurrent layers. Every value's size is bounded already, so these alone
// can make a tiny program run for hours; their multiply-adds are what bounds a prediction's work.
enum class Contraction : std::uint8_t { none, linear, matmul, conv, convTranspose, attention, recurrent };

Contraction contractionOf(const std::string &opType);

// Most multiply-adds these operations may take in one prediction: far above what the largest speech
// model here needs (an encoder over minutes of audio), and a bound on what a hostile program can ask.
// A model that asks for more at its declared shapes is refused at load; a step whose shapes depend on
// the inputs counts its own before it starts and fails the prediction when it would pass the limit.
inline constexpr double kPredictionMultiplyAddLimit = 2e12;

// What the count reads of a step's operands: a shape (none when absent or not known) and the integers of
// a constant operand such as "strides" or "transpose_x" (none when absent or not known).
struct OperandFacts {
    std::function<std::optional<Shape>(const std::string &)> shape;
    std::function<std::optional<std::vector<std::int64_t>>(const std::string &)> ints;
};

// Multiply-adds of one run of the operation, from its operands alone; none when a shape it needs is not
// known. Convolutions count one output position per stride, ignoring padding; the count is a bound for
// refusing absurd programs, not a cost model.
std::optional<double> multiplyAdds(Contraction contraction, const OperandFacts &operands);

} // namespace sonvale::platform::ml
