/*
 * Moves numbers between the runtime's arrays and plain memory, checking element type, layout and
 * size before it copies. floatBuffer unpacks a strided array into a dense float vector, and
 * CacheSource falls back on it when a cache can't be read as one block. seedState runs in two
 * phases, checks first and writes second, and treats each cache as layer blocks laid end to end.
 */
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"

#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"

#include <cstring>
#include <string>

namespace sonvale::ChatterboxMLSupport {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::string bracketed(const std::vector<std::int64_t> &values) {
    std::string text = "[";
    for (std::size_t k = 0; k < values.size(); ++k)
        text += (k ? ", " : "") + std::to_string(values[k]);
    return text + "]";
}

// copyRow and CacheSource::write take anything that is not float16 for float32, so other types
// have to be turned away before they get there.
bool isFloat(MLMultiArrayDataType type) {
    return type == MLMultiArrayDataType::float16 || type == MLMultiArrayDataType::float32;
}

// Copies `count` values starting at storage offset `offset` into `out`, widening half precision.
void copyRow(const MLMultiArray &array, std::int64_t offset, std::int64_t count, float *out) {
    // The offset counts elements, not bytes, for both types.
    if (array.dataType() == MLMultiArrayDataType::float16)
        platform::ml::halfToFloat(array.data<const std::uint16_t>() + offset, out, static_cast<std::size_t>(count));
    else
        std::memcpy(out, array.data<const float>() + offset, static_cast<std::size_t>(count) * sizeof(float));
}

// Layer `layer`'s block narrowed to half precision straight into `halves`: dense arrays convert (or copy)
// in bulk, other layouts go through their float values.
class CacheSource {
public:
    // The array is held by reference and must outlive this object.
    CacheSource(const MLMultiArray &array, const char *name, std::int64_t needed) : array_(array) {
        if (array.count() < needed)
            throw ChatterboxError::processingFailed(std::string(name) + " holds " + std::to_string(array.count()) +
                                                    " values, expected at least " + std::to_string(needed));
        // An integer array also goes this way, and floatBuffer then throws for its type. Dense
        // float arrays skip the extra copy.
        if (!array.isContiguous() || !isFloat(array.dataType()))
            widened_ = floatBuffer(array);
    }

    void write(std::int64_t begin, std::int64_t count, std::uint16_t *halves) const {
        const auto size = static_cast<std::size_t>(count);
        // A filled widened_ marks the slow path. Half-precision values that were widened narrow
        // back to the same numbers.
        if (!widened_.empty())
            platform::ml::floatToHalf(widened_.data() + begin, halves, size);
        else if (array_.dataType() == MLMultiArrayDataType::float16)
            std::memcpy(halves, array_.data<const std::uint16_t>() + begin, size * sizeof(std::uint16_t));
        else
            platform::ml::floatToHalf(array_.data<const float>() + begin, halves, size);
    }

private:
    const MLMultiArray &array_;
    std::vector<float> widened_;
};

void checkBuffer(platform::ml::MLState &state, const std::string &name, std::int64_t layerElements) {
    state.withMultiArray(name, [&](MLMultiArray &buffer) {
        // The writes store raw half-precision values from the start of the buffer, so another type
        // or a gap between elements would scramble them. A larger buffer is accepted, and its
        // remainder is left untouched.
        if (buffer.dataType() != MLMultiArrayDataType::float16 || !buffer.isContiguous() ||
            buffer.count() < layerElements)
            throw ChatterboxError::processingFailed("state buffer " + name + " (" +
                                                    platform::ml::dataTypeName(buffer.dataType()) + ", " +
                                                    std::to_string(buffer.count()) + " values) cannot hold " +
                                                    std::to_string(layerElements) + " float16 values");
    });
}

} // namespace

std::vector<float> floatBuffer(const MLMultiArray &array) {
    const auto &shape = array.shape();
    const auto &strides = array.strides();
    // Each innermost row is copied as one block, so its values must be adjacent. Refusing empty
    // strides also keeps arrays without dimensions out of the index loop below.
    if (strides.empty() || strides.back() != 1)
        throw ChatterboxError::processingFailed("innermost stride " + bracketed(strides) + " unsupported");
    if (!isFloat(array.dataType()))
        throw ChatterboxError::processingFailed("unexpected MLMultiArray dataType " +
                                                std::to_string(static_cast<int>(array.dataType())));
    const std::int64_t count = array.count();
    const std::int64_t rowLength = shape.empty() ? 1 : shape.back();
    std::vector<float> values(static_cast<std::size_t>(count), 0.0F);
    // An innermost dimension of 0 would make the division below divide by zero.
    if (rowLength <= 0)
        return values;
    const std::int64_t rows = count / rowLength;
    for (std::int64_t row = 0; row < rows; ++row) {
        std::int64_t rest = row;
        std::int64_t offset = 0;
        // Turns the row number into one index per outer dimension, last one first. With shape
        // 2×3×4 and strides 32, 8, 1, row 4 gives index 1 in the middle (8) and 1 in front (32),
        // so 4 values are read from offset 40 and written from position 16. Padding between rows
        // is thereby dropped.
        for (std::size_t dim = shape.size() - 1; dim-- > 0;) {
            offset += (rest % shape[dim]) * strides[dim];
            rest /= shape[dim];
        }
        copyRow(array, offset, rowLength, values.data() + row * rowLength);
    }
    return values;
}

void seedState(platform::ml::MLState &state, const MLMultiArray &kvK, const MLMultiArray &kvV, std::int64_t layerCount,
               std::int64_t layerElements) {
    const std::int64_t needed = layerCount * layerElements;
    const CacheSource keys(kvK, "kv_k", needed);
    const CacheSource values(kvV, "kv_v", needed);
    // A pass of its own, because checking inside the write loop would leave the earlier layers
    // seeded when a later buffer is refused.
    for (std::int64_t layer = 0; layer < layerCount; ++layer) {
        checkBuffer(state, "kv_k_" + std::to_string(layer), layerElements);
        checkBuffer(state, "kv_v_" + std::to_string(layer), layerElements);
    }
    for (std::int64_t layer = 0; layer < layerCount; ++layer) {
        // With 8 values per layer, layer 2 starts at value 16, and three layers need 24 values in
        // each cache.
        const std::int64_t begin = layer * layerElements;
        state.withMultiArray("kv_k_" + std::to_string(layer), [&](MLMultiArray &buffer) {
            keys.write(begin, layerElements, buffer.data<std::uint16_t>());
        });
        state.withMultiArray("kv_v_" + std::to_string(layer), [&](MLMultiArray &buffer) {
            values.write(begin, layerElements, buffer.data<std::uint16_t>());
        });
    }
}

// The value is narrowed to 32 bits without a check, so it has to fit.
MLMultiArray scalarInt(std::int64_t value) {
    MLMultiArray array({1}, MLMultiArrayDataType::int32);
    array.data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

// The missing text is the whole error message; the output's name is not added to it.
MLMultiArray outputArray(const platform::ml::MLFeatureProvider &output, const char *name, const char *missing) {
    auto array = output.multiArray(name);
    if (!array)
        throw ChatterboxError::processingFailed(missing);
    return *array;
}

} // namespace sonvale::ChatterboxMLSupport
