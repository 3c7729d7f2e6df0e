/*
 * Fills and copies arrays by two routes: straight over the memory when the elements lie without
 * gaps, and through value and setValue otherwise. isDense decides whether the memory route is
 * open.
 */
#include "Sonvale/Shared/MLMultiArrayOperations.hpp"

#include "Sonvale/Shared/ANEMemoryUtils.hpp"

#include <algorithm>
#include <cstring>

namespace sonvale {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Six int32 elements are dense at 6 × 4 = 24 bytes; padding counted in byteLength makes it larger
// and the test fails.
bool isDense(const MLMultiArray &array) {
    return array.byteLength() ==
           static_cast<std::size_t>(array.count()) * ANEMemoryUtils::getElementSize(array.dataType());
}

// Writes consecutive addresses, so the array must be dense and T must match its element type.
template <typename T> void fill(MLMultiArray &array, T value) {
    std::fill_n(array.data<T>(), array.count(), value);
}

} // namespace

void prefetchToNeuralEngine(const MLMultiArray &array) {
    if (array.count() == 0)
        return;
    // The volatile store keeps the compiler from dropping reads whose sum nobody uses.
    volatile double touched = array.value(0) + array.value(array.count() - 1);
    (void)touched;
}

void resetData(MLMultiArray &array, double value) {
    if (isDense(array)) {
        // Zero is all zero bits in integers and IEEE floats alike, so this also serves float16 and
        // int8. A value of -0.0 compares equal and is stored as +0.0.
        if (value == 0.0) {
            std::memset(array.dataPointer(), 0, array.byteLength());
            return;
        }
        switch (array.dataType()) {
        case MLMultiArrayDataType::int32:
            return fill(array, static_cast<std::int32_t>(value));
        case MLMultiArrayDataType::float64:
            return fill(array, value);
        case MLMultiArrayDataType::float32:
            return fill(array, static_cast<float>(value));
        default:
            break; // float16 and int8 take the element path, which converts each value
        }
    }
    for (std::int64_t i = 0; i < array.count(); ++i)
        array.setValue(i, value);
}

void copyData(MLMultiArray &destination, const MLMultiArray &source) {
    if (source.count() < destination.count()) {
        throw ANEMemoryUtils::ANEMemoryError(ANEMemoryUtils::ANEMemoryErrorCode::invalidShape);
    }
    // Equal strides are needed besides equal shapes, because a block move follows the storage
    // order while the loop below pairs elements by index.
    if (source.dataType() == destination.dataType() && source.shape() == destination.shape() &&
        source.strides() == destination.strides() && isDense(destination)) {
        std::memmove(destination.dataPointer(), source.dataPointer(), destination.byteLength());
        return;
    }
    for (std::int64_t i = 0; i < destination.count(); ++i)
        destination.setValue(i, source.value(i));
}

MLMultiArray int32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    MLMultiArray array(std::move(shape), MLMultiArrayDataType::int32);
    // The shape must hold at least one element, as this store is not checked.
    array.data<std::int32_t>()[0] = value;
    return array;
}

MLMultiArray int32Scalar(std::int64_t value) {
    // A value outside the 32-bit range wraps: 4294967297 becomes 1.
    return int32Array({1}, static_cast<std::int32_t>(value));
}

} // namespace sonvale
