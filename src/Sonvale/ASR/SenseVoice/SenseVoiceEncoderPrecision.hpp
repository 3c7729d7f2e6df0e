/*
 * Maps each encoder precision to its text form and back; the reverse lookup compares against
 * rawValue, so the two directions cannot drift apart.
 */
#pragma once

#include <optional>
#include <string_view>

namespace sonvale {

// Precision of the SenseVoice encoder.
enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

constexpr std::string_view rawValue(SenseVoiceEncoderPrecision precision) noexcept {
    switch (precision) {
    case SenseVoiceEncoderPrecision::int8:
        return "int8";
    case SenseVoiceEncoderPrecision::fp32:
        return "fp32";
    case SenseVoiceEncoderPrecision::fp16:
        break;
    }
    return "fp16";
}

// The precision whose raw value is exactly `raw`.
constexpr std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecision(std::string_view raw) noexcept {
    // A new enumerator must be added to this list as well as to rawValue, or its text is not
    // recognized. The comparison is case-sensitive: "INT8" gives none.
    for (const auto precision :
         {SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8, SenseVoiceEncoderPrecision::fp32})
        if (rawValue(precision) == raw)
            return precision;
    return std::nullopt;
}

} // namespace sonvale
