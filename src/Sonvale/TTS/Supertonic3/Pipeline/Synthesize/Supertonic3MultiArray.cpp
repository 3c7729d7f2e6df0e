/*
 * Copies flat values into new runtime arrays and reads them back as floats. makeFloat32 and
 * makeInt32 differ only in element type and stage name; both go through filled, which checks the
 * shape with elementCount before it creates or copies anything.
 */
#include "Sonvale/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"

#include "Sonvale/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstring>
#include <limits>
#include <string>

namespace sonvale {
namespace {

namespace ml = platform::ml;

template <typename T>
ml::MLMultiArray filled(std::span<const T> values, const std::vector<std::int64_t> &shape,
                        ml::MLMultiArrayDataType type, const char *stage) {
    const std::int64_t count = Supertonic3MultiArray::elementCount(shape);
    // The sign is tested before the cast, because -1 would become a huge unsigned count.
    if (count < 0 || static_cast<std::uint64_t>(count) != values.size())
        throw Supertonic3Error::invalidTensorShape(
            stage, std::to_string(count) + " (shape " + Supertonic3Error::describeList(shape) + ")",
            std::to_string(values.size()));
    ml::MLMultiArray array(shape, type);
    // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!values.empty())
        std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

} // namespace

std::int64_t Supertonic3MultiArray::elementCount(const std::vector<std::int64_t> &shape) {
    std::int64_t product = 1;
    for (const std::int64_t dimension : shape) {
        // Dividing the limit finds an overflow before the multiplication would cause it; the test
        // for a positive dimension keeps 0 out of the division. {2, 3, 4} gives 24 and {2, 0}
        // gives 0.
        if (dimension < 0 || (dimension > 0 && product > std::numeric_limits<std::int64_t>::max() / dimension))
            return -1;
        product *= dimension;
    }
    return product;
}

ml::MLMultiArray Supertonic3MultiArray::makeFloat32(std::span<const float> values,
                                                    const std::vector<std::int64_t> &shape) {
    return filled(values, shape, ml::MLMultiArrayDataType::float32, "makeFloat32");
}

ml::MLMultiArray Supertonic3MultiArray::makeInt32(std::span<const std::int32_t> values,
                                                  const std::vector<std::int64_t> &shape) {
    return filled(values, shape, ml::MLMultiArrayDataType::int32, "makeInt32");
}

std::vector<float> Supertonic3MultiArray::extractFloats(const ml::MLMultiArray &array) {
    return array.toFloats();
}

} // namespace sonvale
