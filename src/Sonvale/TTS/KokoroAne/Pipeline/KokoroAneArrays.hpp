#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace sonvale {

// Arrays of the staged chain. Every array it creates in half, single or double precision or 32-bit
// integers lives in memory of its own: 64-byte aligned, zero-filled, with 16,384 bytes of zeroed slack
// behind the elements and explicit row-major strides; the runtime frees it when it lets go of the array.
// A value count or source element count that does not match the shape throws std::logic_error before
// anything is written.
struct KokoroAneArrays {
    using Shape = std::vector<std::int64_t>;

    static platform::ml::MLMultiArray makeArray(const Shape &shape, platform::ml::MLMultiArrayDataType dataType);
    static platform::ml::MLMultiArray int32Array(const Shape &shape, std::span<const std::int32_t> values);
    // Each value rounded to the nearest half-precision value (ties to even).
    static platform::ml::MLMultiArray float16Array(const Shape &shape, std::span<const float> values);
    static platform::ml::MLMultiArray float32Array(const Shape &shape, std::span<const float> values);
    // New arrays holding the source's elements in logical row-major order.
    static platform::ml::MLMultiArray float16Array(const Shape &shape, const platform::ml::MLMultiArray &source);
    static platform::ml::MLMultiArray float32Array(const Shape &shape, const platform::ml::MLMultiArray &source);
    // Every element as a float, in logical row-major order whatever the strides.
    static std::vector<float> readFloats(const platform::ml::MLMultiArray &array);
};

} // namespace sonvale
