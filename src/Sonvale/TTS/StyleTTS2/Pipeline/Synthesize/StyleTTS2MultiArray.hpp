#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

namespace platform::ml {
class MLMultiArray;
}

// Flat row-major arrays to the runtime's multi-dimensional arrays and back, for the tensors that pass
// between the StyleTTS2 stages.
class StyleTTS2MultiArray {
public:
    StyleTTS2MultiArray() = delete;

    // A new contiguous array of that shape holding the values in order. The shape's product (1 for an
    // empty shape) must equal the number of values; otherwise StyleTTS2Error::invalidTensorShape names
    // `stage`.
    static platform::ml::MLMultiArray makeFloat32(std::span<const float> values, const std::vector<std::int64_t> &shape,
                                                  std::string_view stage = "input");
    static platform::ml::MLMultiArray makeInt32(std::span<const std::int32_t> values,
                                                const std::vector<std::int64_t> &shape,
                                                std::string_view stage = "input");
    // Every element as a float in row-major order, whatever the element type (float64 rounds to nearest).
    static std::vector<float> extractFloats(const platform::ml::MLMultiArray &array);
    static std::vector<std::int64_t> shape(const platform::ml::MLMultiArray &array);
    // "[1, 5]".
    static std::string describeShape(std::span<const std::int64_t> shape);
};

} // namespace sonvale
