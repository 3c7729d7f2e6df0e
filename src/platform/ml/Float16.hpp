#pragma once

#include <cstddef>
#include <cstdint>

namespace sonvale::platform::ml {

// IEEE binary16 <-> binary32 conversions, done in software so that no particular CPU extension is needed.
// Subnormals are exact, rounding is to nearest even, NaN stays NaN.
float halfToFloat(std::uint16_t half) noexcept;
std::uint16_t floatToHalf(float value) noexcept;

// Widens `count` binary16 values to floats, exactly (subnormals, infinities and NaN included), with the
// CPU's half-precision conversion instructions when it has them.
void halfToFloat(const std::uint16_t *halves, float *floats, std::size_t count) noexcept;
// Narrows `count` floats to binary16 exactly as `floatToHalf` does one value (round to nearest even,
// subnormals exact, infinities kept, NaN quiet with its top payload bits), with the CPU's conversion
// instructions when it has them.
void floatToHalf(const float *floats, std::uint16_t *halves, std::size_t count) noexcept;

// The float nearest to `value` that a binary16 can hold (what a value declared fp16 becomes when stored).
inline float roundToHalf(float value) noexcept {
    return halfToFloat(floatToHalf(value));
}

// roundToHalf over a whole array, in place, with arithmetic the compiler can vectorize (a NaN stays a
// NaN, though not always the same one).
void roundToHalf(float *values, std::size_t count) noexcept;

} // namespace sonvale::platform::ml
