#pragma once

#include "Sonvale/Shared/ANEMemoryError.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Arrays laid out the way the neural accelerator prefers: memory aligned to 64 bytes and innermost rows
// padded to a multiple of 16 elements, so that the padding lives only at the end of each row.
namespace sonvale::ANEMemoryUtils {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

inline constexpr std::size_t aneAlignment = 64; // bytes
inline constexpr std::int64_t aneTileSize = 16; // elements

// Strides in elements: the last is 1, the one before it the last dimension rounded up to a multiple of
// 16, each earlier one the product of the next stride and dimension. None for an empty shape.
std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t> &shape);
// Bytes per element: 2 for float16, 8 for float64, 1 for int8, 4 for the others.
std::size_t getElementSize(MLMultiArrayDataType dataType);

// An array with the aligned strides over freshly allocated, 64-byte-aligned memory that it owns; zeroed
// when `zeroClear` is set. Throws ANEMemoryError: invalidShape for a negative dimension, allocationFailed
// when the memory cannot be had (or its size overflows).
MLMultiArray createAlignedArray(const std::vector<std::int64_t> &shape, MLMultiArrayDataType dataType,
                                bool zeroClear = true);

// An array of `shape` over the source's memory from element `offset` on, with the given strides (the
// aligned ones when none). It copies nothing and keeps the source's memory alive. Throws invalidShape
// when the offset is negative or the view would reach past the source.
MLMultiArray createZeroCopyView(const MLMultiArray &source, std::int64_t offset, const std::vector<std::int64_t> &shape,
                                const std::optional<std::vector<std::int64_t>> &strides = std::nullopt);

// A new aligned float16 array with the source's values; throws unsupportedDataType unless the source is
// float32. Every logical element is converted, whatever the layouts of source and result.
MLMultiArray convertToFloat16(const MLMultiArray &source);

// Copies every element of `source` into `destination`, whatever the strides of either. Throws
// invalidShape when the shapes differ and unsupportedDataType when the element types do. A rank-0 source
// copies nothing.
void strideAwareCopy(const MLMultiArray &source, MLMultiArray &destination);

// The elements a layout covers, stride(0) × d0 or, for unusual strides, the span the strides reach.
std::int64_t coveredElements(const std::vector<std::int64_t> &shape, const std::vector<std::int64_t> &strides);

} // namespace sonvale::ANEMemoryUtils
