#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace sonvale {

// Builds, re-types and reads machine-learning arrays for the Kokoro back-ends. The two back-ends differ
// only in where new arrays live: the staged chain hands the runtime memory of its own (padded), the
// bucketed pipeline lets the runtime allocate (runtime).
//
// A value count or source element count that does not match the shape is a caller's fault: it throws
// std::logic_error before anything is written.
class KokoroAneArrayBuilder {
public:
    enum class Allocation {
        // 64-byte aligned, zero-filled, 16,384 bytes of zeroed slack behind the elements, explicit
        // row-major strides, freed when the runtime lets go of the array.
        padded,
        // The runtime's own dense allocation.
        runtime,
    };
    using Shape = std::vector<std::int64_t>;
    using DataType = platform::ml::MLMultiArrayDataType;

    static constexpr std::size_t paddingBytes = 16384;
    static constexpr std::size_t alignment = 64;

    explicit KokoroAneArrayBuilder(Allocation allocation) noexcept : allocation_(allocation) {}

    // The product of the sizes (one for the empty shape); throws std::invalid_argument for a negative
    // size or an overflowing product.
    static std::int64_t elementCount(const Shape &shape);
    static Shape rowMajorStrides(const Shape &shape);
    // Dense row-major, where dimensions of size 0 or 1 may report any stride.
    static bool isContiguous(const platform::ml::MLMultiArray &array) noexcept;

    platform::ml::MLMultiArray makeArray(const Shape &shape, DataType dataType) const;
    platform::ml::MLMultiArray int32Array(const Shape &shape, std::span<const std::int32_t> values) const;
    // Each value rounded to the nearest half-precision value (ties to even).
    platform::ml::MLMultiArray float16Array(const Shape &shape, std::span<const float> values) const;
    platform::ml::MLMultiArray float32Array(const Shape &shape, std::span<const float> values) const;
    // New arrays holding the source's elements in logical row-major order.
    platform::ml::MLMultiArray float16Array(const Shape &shape, const platform::ml::MLMultiArray &source) const;
    platform::ml::MLMultiArray float32Array(const Shape &shape, const platform::ml::MLMultiArray &source) const;

    // Every element as a float, in logical row-major order.
    static std::vector<float> readFloats(const platform::ml::MLMultiArray &array);

private:
    Allocation allocation_;

    platform::ml::MLMultiArray retyped(const Shape &shape, const platform::ml::MLMultiArray &source,
                                       DataType target) const;
};

} // namespace sonvale
