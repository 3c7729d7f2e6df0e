#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonvale {

namespace platform::ml {
class MLMultiArray;
}

// Flat row-major arrays to the runtime's multi-dimensional arrays and back, for the Supertonic-3 stages.
class Supertonic3MultiArray {
public:
    Supertonic3MultiArray() = delete;

    // A new contiguous array of that shape holding the values in order. When the shape's product (1 for an
    // empty shape) differs from the number of values: Supertonic3Error::invalidTensorShape of stage
    // "makeFloat32" (or "makeInt32").
    static platform::ml::MLMultiArray makeFloat32(std::span<const float> values,
                                                  const std::vector<std::int64_t> &shape);
    static platform::ml::MLMultiArray makeInt32(std::span<const std::int32_t> values,
                                                const std::vector<std::int64_t> &shape);
    // Every element as a float, in row-major order, whatever the element type.
    static std::vector<float> extractFloats(const platform::ml::MLMultiArray &array);
    // The product of the dimensions, or -1 when one is negative or the product overflows.
    static std::int64_t elementCount(const std::vector<std::int64_t> &shape);
};

} // namespace sonvale
