#pragma once

#include <string_view>

namespace sonvale {

// Precision of the unified recognizer's encoder.
enum class UnifiedEncoderPrecision { int8, fp16 };

// "int8", "fp16".
constexpr std::string_view rawValue(UnifiedEncoderPrecision precision) noexcept {
    return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

} // namespace sonvale
