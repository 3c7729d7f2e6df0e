/*
 * Maps each encoder precision to its text form and its model file name, and reads the text form
 * back by searching the forward mapping.
 */
#include "Sonvale/ParakeetEncoderPrecision.hpp"

namespace sonvale {

std::string_view rawValue(ParakeetEncoderPrecision precision) noexcept {
    switch (precision) {
    case ParakeetEncoderPrecision::int8:
        return "int8";
    case ParakeetEncoderPrecision::int8V2:
        return "int8-v2";
    case ParakeetEncoderPrecision::int4:
        return "int4";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "int8";
}

// Comparing through rawValue() keeps both directions in step; case matters, so "INT8" gives none.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecision(std::string_view text) noexcept {
    for (const auto precision : allParakeetEncoderPrecisions)
        if (rawValue(precision) == text)
            return precision;
    return std::nullopt;
}

std::string_view encoderFileName(ParakeetEncoderPrecision precision) noexcept {
    switch (precision) {
    case ParakeetEncoderPrecision::int8:
        return "Encoder.mlmodelc";
    case ParakeetEncoderPrecision::int8V2:
        return "Encoder_v2.mlmodelc";
    case ParakeetEncoderPrecision::int4:
        return "EncoderInt4.mlmodelc";
    }
    return "Encoder.mlmodelc";
}

} // namespace sonvale
