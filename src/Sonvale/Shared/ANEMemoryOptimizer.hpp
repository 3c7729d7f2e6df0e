#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace sonvale {

// A pool of aligned model-input arrays kept by a caller-chosen name, so that one input array is reused
// across predictions, plus copies into such arrays. Failures are DiarizerError values.
//
// The pool is guarded by its own lock; the arrays are not: an array taken from the pool is shared by
// every caller of its key, and those callers keep their uses apart.
class ANEMemoryOptimizer {
public:
    using MLMultiArray = platform::ml::MLMultiArray;
    using MLMultiArrayDataType = platform::ml::MLMultiArrayDataType;

    static constexpr std::size_t aneAlignment = 64;
    static constexpr std::int64_t aneTileSize = 16;

    // An aligned, zeroed array that the pool does not keep; any failure is memoryAllocationFailed.
    MLMultiArray createAlignedArray(const std::vector<std::int64_t> &shape, MLMultiArrayDataType dataType) const;

    // The array pooled under `key` when its shape and type match (holding whatever its last user left),
    // else a new zeroed one that replaces it in the pool.
    MLMultiArray getPooledBuffer(const std::string &key, const std::vector<std::int64_t> &shape,
                                 MLMultiArrayDataType dataType);
    // Always pools a new zeroed array under `key`; on failure the pool is unchanged.
    void initializePooledBuffer(const std::string &key, const std::vector<std::int64_t> &shape,
                                MLMultiArrayDataType dataType);
    void clearBufferPool();

    // Writes the first min(count − offset, source size) values to the destination's logical elements
    // from `offset` on, whatever its strides, and with `pad` zeroes the elements after them. A destination
    // that is not float32 is left untouched; an offset outside [0, count] is invalidArrayBounds.
    void optimizedCopy(std::span<const float> source, MLMultiArray &destination, std::int64_t offset,
                       bool pad = false) const;

    // A view of `shape` with the aligned strides over the source's memory from element `offset` on;
    // invalidArrayBounds when it would reach past the source or the offset is negative.
    MLMultiArray createZeroCopyView(const MLMultiArray &source, const std::vector<std::int64_t> &shape,
                                    std::int64_t offset) const;

private:
    std::mutex bufferLock_;
    std::map<std::string, MLMultiArray> bufferPool_;
};

} // namespace sonvale
