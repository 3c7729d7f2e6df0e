/*
 * Converts between flat value vectors and the runtime's arrays for the synthesizer's stages. Both
 * builders pass the shape and the value count through one shared check before they allocate, so a
 * mismatch throws before anything is copied and the copy length is known to fit. The shape text
 * built here serves that check's error message and the synthesizer's own shape errors.
 */
#include "Sonvale/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"

#include "Sonvale/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstring>

namespace sonvale {

namespace ml = platform::ml;

namespace {

// The shape's element count after checking it against the number of values.
std::size_t checkedCount(const std::vector<std::int64_t> &shape, std::size_t values, std::string_view stage) {
    std::int64_t product = 1;
    bool valid = true;
    for (const std::int64_t dimension : shape) {
        // Dividing first detects overflow before the multiplication, because signed overflow is
        // undefined. A zero dimension skips the division, and a negative one is rejected even
        // after a zero, as in [0, -1].
        if (dimension < 0 || (dimension > 0 && product > INT64_MAX / dimension)) {
            valid = false;
            break;
        }
        product *= dimension;
    }
    // The cast is evaluated only for a valid shape, when the product cannot be negative. Shape [2,
    // 3] needs exactly 6 values, and [1, 0] needs none.
    if (!valid || static_cast<std::uint64_t>(product) != values)
        throw StyleTTS2Error::invalidTensorShape(std::string(stage),
                                                 StyleTTS2MultiArray::describeShape(shape) + " holding " +
                                                     std::to_string(values) + " values",
                                                 valid ? std::to_string(product) + " elements" : "an invalid shape");
    return values;
}

} // namespace

ml::MLMultiArray StyleTTS2MultiArray::makeFloat32(std::span<const float> values, const std::vector<std::int64_t> &shape,
                                                  std::string_view stage) {
    const std::size_t count = checkedCount(shape, values.size(), stage);
    ml::MLMultiArray array(shape, ml::MLMultiArrayDataType::float32);
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (count > 0)
        std::memcpy(array.dataPointer(), values.data(), count * sizeof(float));
    return array;
}

ml::MLMultiArray StyleTTS2MultiArray::makeInt32(std::span<const std::int32_t> values,
                                                const std::vector<std::int64_t> &shape, std::string_view stage) {
    const std::size_t count = checkedCount(shape, values.size(), stage);
    ml::MLMultiArray array(shape, ml::MLMultiArrayDataType::int32);
    if (count > 0)
        std::memcpy(array.dataPointer(), values.data(), count * sizeof(std::int32_t));
    return array;
}

std::vector<float> StyleTTS2MultiArray::extractFloats(const ml::MLMultiArray &array) {
    return array.toFloats();
}

std::vector<std::int64_t> StyleTTS2MultiArray::shape(const ml::MLMultiArray &array) {
    return array.shape();
}

std::string StyleTTS2MultiArray::describeShape(std::span<const std::int64_t> shape) {
    std::string text = "[";
    for (std::size_t index = 0; index < shape.size(); ++index) {
        if (index > 0)
            text += ", ";
        text += std::to_string(shape[index]);
    }
    return text + "]";
}

} // namespace sonvale
