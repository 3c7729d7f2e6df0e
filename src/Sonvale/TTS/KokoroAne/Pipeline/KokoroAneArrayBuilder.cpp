/*
 * Creates arrays of a given shape, fills them from flat values or from another array, and reads
 * arrays back as floats. A fill first computes the element count, which also validates the shape,
 * then compares it with the input and only then allocates. Block copies into new arrays rely on
 * these being dense and row-major. For a source array the memory layout is tested first, and
 * anything strided or of an uncommon type goes element by element.
 */
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneArrayBuilder.hpp"

#include "platform/ml/Float16.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace sonvale {

namespace {

using platform::ml::MLMultiArray;
using DataType = KokoroAneArrayBuilder::DataType;

// The expected count comes from elementCount, which never returns a negative number, so the cast
// keeps its value.
void checkCount(std::int64_t expected, std::size_t given, const char *what) {
    if (given != static_cast<std::size_t>(expected))
        throw std::logic_error(std::string(what) + ": " + std::to_string(given) + " values for a shape of " +
                               std::to_string(expected) + " elements");
}

// The types makeArray allocates itself in padded mode; any other type gets the runtime's
// allocation even then.
bool ownsPaddedMemory(DataType type) {
    return type == DataType::float16 || type == DataType::float32 || type == DataType::int32 ||
           type == DataType::float64;
}

void writeHalves(const float *values, std::size_t count, std::uint16_t *target) {
    for (std::size_t i = 0; i < count; ++i)
        target[i] = platform::ml::floatToHalf(values[i]);
}

void readHalves(const std::uint16_t *halves, std::size_t count, float *target) {
    for (std::size_t i = 0; i < count; ++i)
        target[i] = platform::ml::halfToFloat(halves[i]);
}

// Element by element through the logical index, for layouts and types the block paths do not cover.
void copyElements(const MLMultiArray &source, MLMultiArray &target) {
    // Values pass through float, so integers beyond 16,777,216 may be rounded.
    for (std::int64_t i = 0; i < source.count(); ++i)
        target.setValue(i, static_cast<float>(source.value(i)));
}

} // namespace

std::int64_t KokoroAneArrayBuilder::elementCount(const Shape &shape) {
    std::int64_t count = 1;
    for (const std::int64_t size : shape) {
        if (size < 0)
            throw std::invalid_argument("array shape with a negative size " + std::to_string(size));
        // Dividing the limit tests the product before it can overflow; the zero test guards the
        // division. For {2^62, 2} the limit is 2^62 - 1, so the shape is refused.
        if (size != 0 && count > std::numeric_limits<std::int64_t>::max() / size)
            throw std::invalid_argument("array shape too large");
        count *= size;
    }
    return count;
}

KokoroAneArrayBuilder::Shape KokoroAneArrayBuilder::rowMajorStrides(const Shape &shape) {
    Shape strides(shape.size(), 1);
    // Filled from the back, each stride being the next one times the next size: {2, 3, 4} gives
    // {12, 4, 1}. The empty shape gives no strides.
    for (std::size_t i = shape.size(); i-- > 1;)
        strides[i - 1] = strides[i] * shape[i];
    return strides;
}

bool KokoroAneArrayBuilder::isContiguous(const MLMultiArray &array) noexcept {
    const auto &shape = array.shape();
    const auto &strides = array.strides();
    if (shape.size() != strides.size())
        return false;
    std::int64_t expected = 1;
    // Shape {2, 1, 3} with strides {3, 99, 1} passes, as the size 1 dimension is skipped; {2, 3}
    // with strides {4, 1} fails, because 3 is expected in front.
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (shape[i] > 1 && strides[i] != expected)
            return false;
        expected *= shape[i] > 1 ? shape[i] : 1;
    }
    return true;
}

MLMultiArray KokoroAneArrayBuilder::makeArray(const Shape &shape, DataType dataType) const {
    // Computed in both modes, so a bad shape throws the same errors whichever side allocates.
    const std::int64_t count = elementCount(shape);
    if (allocation_ == Allocation::runtime || !ownsPaddedMemory(dataType))
        return MLMultiArray(shape, dataType);
    const std::size_t elementBytes = platform::ml::elementSize(dataType);
    // Twice the padding is held back, which covers the padding itself and the rounding up to the
    // alignment, so neither sum below can wrap.
    if (static_cast<std::uint64_t>(count) > (std::numeric_limits<std::size_t>::max() - 2 * paddingBytes) / elementBytes)
        throw std::invalid_argument("array shape too large");
    const std::size_t bytes = static_cast<std::size_t>(count) * elementBytes + paddingBytes;
    // aligned_alloc wants a multiple of the alignment.
    const std::size_t allocated = (bytes + alignment - 1) / alignment * alignment;
    void *memory = std::aligned_alloc(alignment, allocated);
    if (memory == nullptr)
        throw std::bad_alloc();
    std::memset(memory, 0, allocated);
    try {
        return MLMultiArray(memory, shape, dataType, rowMajorStrides(shape), [](void *block) { std::free(block); });
    } catch (...) {
        // When construction throws, no array exists to run the deleter, so the block is freed
        // here.
        std::free(memory);
        throw;
    }
}

MLMultiArray KokoroAneArrayBuilder::int32Array(const Shape &shape, std::span<const std::int32_t> values) const {
    checkCount(elementCount(shape), values.size(), "int32Array");
    MLMultiArray array = makeArray(shape, DataType::int32);
    // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!values.empty())
        std::memcpy(array.dataPointer(), values.data(), values.size_bytes());
    return array;
}

MLMultiArray KokoroAneArrayBuilder::float16Array(const Shape &shape, std::span<const float> values) const {
    checkCount(elementCount(shape), values.size(), "float16Array");
    MLMultiArray array = makeArray(shape, DataType::float16);
    // Halves are stored as their 16-bit patterns. No guard for empty input is needed, as the loop
    // then never runs.
    writeHalves(values.data(), values.size(), array.data<std::uint16_t>());
    return array;
}

MLMultiArray KokoroAneArrayBuilder::float32Array(const Shape &shape, std::span<const float> values) const {
    checkCount(elementCount(shape), values.size(), "float32Array");
    MLMultiArray array = makeArray(shape, DataType::float32);
    if (!values.empty())
        std::memcpy(array.dataPointer(), values.data(), values.size_bytes());
    return array;
}

MLMultiArray KokoroAneArrayBuilder::float16Array(const Shape &shape, const MLMultiArray &source) const {
    return retyped(shape, source, DataType::float16);
}

MLMultiArray KokoroAneArrayBuilder::float32Array(const Shape &shape, const MLMultiArray &source) const {
    return retyped(shape, source, DataType::float32);
}

// Only the element counts must agree, not the shapes: a {2, 3} source may fill a {3, 2} or {1, 6}
// result, in logical order.
MLMultiArray KokoroAneArrayBuilder::retyped(const Shape &shape, const MLMultiArray &source, DataType target) const {
    const std::int64_t count = elementCount(shape);
    checkCount(count, static_cast<std::size_t>(source.count()), "re-typed array");
    MLMultiArray result = makeArray(shape, target);
    const auto elements = static_cast<std::size_t>(count);
    // A strided source can't be read as one block. An empty one lands here too, where the loop
    // does nothing and no data pointer is used.
    if (!isContiguous(source) || count == 0) {
        copyElements(source, result);
    } else if (source.dataType() == target) {
        // Equal types are copied bit for bit, with no detour through float.
        std::memcpy(result.dataPointer(), source.dataPointer(), elements * platform::ml::elementSize(target));
    } else if (source.dataType() == DataType::float32 && target == DataType::float16) {
        writeHalves(source.data<float>(), elements, result.data<std::uint16_t>());
    } else if (source.dataType() == DataType::float16 && target == DataType::float32) {
        readHalves(source.data<std::uint16_t>(), elements, result.data<float>());
    } else {
        copyElements(source, result);
    }
    return result;
}

std::vector<float> KokoroAneArrayBuilder::readFloats(const MLMultiArray &array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    // Returns before any data pointer of an empty array is used.
    if (values.empty())
        return values;
    if (isContiguous(array) && array.dataType() == DataType::float32) {
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    } else if (isContiguous(array) && array.dataType() == DataType::float16) {
        readHalves(array.data<std::uint16_t>(), values.size(), values.data());
    } else {
        // Covers strided arrays and the remaining types, such as int32, through the logical index.
        for (std::int64_t i = 0; i < array.count(); ++i)
            values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    }
    return values;
}

} // namespace sonvale
