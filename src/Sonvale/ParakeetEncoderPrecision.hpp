#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sonvale {

// Which encoder build a Parakeet v3 model set uses.
enum class ParakeetEncoderPrecision { int8, int8V2, int4 };

inline constexpr std::array<ParakeetEncoderPrecision, 3> allParakeetEncoderPrecisions{
    ParakeetEncoderPrecision::int8, ParakeetEncoderPrecision::int8V2, ParakeetEncoderPrecision::int4};

// "int8", "int8-v2", "int4".
std::string_view rawValue(ParakeetEncoderPrecision precision) noexcept;
// The precision whose raw value is exactly `rawValue`, or none.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecision(std::string_view rawValue) noexcept;
// "Encoder.mlmodelc", "Encoder_v2.mlmodelc", "EncoderInt4.mlmodelc".
std::string_view encoderFileName(ParakeetEncoderPrecision precision) noexcept;

} // namespace sonvale
