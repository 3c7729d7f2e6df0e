#pragma once

#include <optional>
#include <string_view>

namespace sonvale {

// Precision of the Paraformer encoder and decoder.
enum class ParaformerPrecision { fp16, int8 };

constexpr std::string_view rawValue(ParaformerPrecision precision) noexcept {
    return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

// The precision whose raw value is exactly `raw`.
constexpr std::optional<ParaformerPrecision> paraformerPrecision(std::string_view raw) noexcept {
    if (raw == "fp16")
        return ParaformerPrecision::fp16;
    if (raw == "int8")
        return ParaformerPrecision::int8;
    return std::nullopt;
}

} // namespace sonvale
