#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace sonvale {

// Arrays of the bucketed pipeline: new, dense arrays allocated by the runtime and owned by the caller;
// an array it is given is never written.
// A value count or source element count that does not match the shape throws std::logic_error before
// anything is written.
struct KokoroAneV3Arrays {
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
