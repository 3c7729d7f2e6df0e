#pragma once

#include <string_view>

namespace sonvale {

// Precision of the Canary encoder and decoder models.
enum class CanaryPrecision { int4, fp16, int8 };

// "int4", "fp16", "int8".
constexpr std::string_view rawValue(CanaryPrecision precision) noexcept {
    switch (precision) {
    case CanaryPrecision::int4:
        return "int4";
    case CanaryPrecision::fp16:
        return "fp16";
    case CanaryPrecision::int8:
        return "int8";
    }
    return "int4";
}

} // namespace sonvale
