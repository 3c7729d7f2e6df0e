#pragma once

#include "platform/ml/mil/MilTypes.hpp"

#include <string>
#include <string_view>

namespace sonvale::platform::ml::mil {

// Parses program text in both scalar spellings (`tensor<int32, []>(3)` and `int32(3)`). A malformed
// text throws `MLModelError` naming the line and what was expected.
MilProgram parseProgram(std::string_view text);

} // namespace sonvale::platform::ml::mil
