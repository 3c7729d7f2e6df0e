#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sonvale {

// Precision of the Canary encoder and decoder models.
enum class CanaryPrecision { int4, fp16, int8 };

// Every precision, in declaration order.
inline constexpr std::array<CanaryPrecision, 3> allCanaryPrecisions{CanaryPrecision::int4, CanaryPrecision::fp16,
                                                                    CanaryPrecision::int8};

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

// The precision whose raw value is exactly `raw`; none for any other text.
constexpr std::optional<CanaryPrecision> canaryPrecision(std::string_view raw) noexcept {
    for (const CanaryPrecision precision : allCanaryPrecisions)
        if (rawValue(precision) == raw)
            return precision;
    return std::nullopt;
}

} // namespace sonvale
