#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sonvale {

// Precision of the unified recognizer's encoder.
enum class UnifiedEncoderPrecision { int8, fp16 };

inline constexpr std::array<UnifiedEncoderPrecision, 2> allUnifiedEncoderPrecisions{UnifiedEncoderPrecision::int8,
                                                                                    UnifiedEncoderPrecision::fp16};

// "int8", "fp16".
constexpr std::string_view rawValue(UnifiedEncoderPrecision precision) noexcept {
    return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

// The precision named exactly (case matters) by `raw`; none for any other text.
constexpr std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecision(std::string_view raw) noexcept {
    for (const auto precision : allUnifiedEncoderPrecisions)
        if (rawValue(precision) == raw)
            return precision;
    return std::nullopt;
}

} // namespace sonvale
