/*
 * Hands out aligned arrays, keeps some of them in a map by key, and fills or views them.
 * Allocation, stride layout and view bounds are left to ANEMemoryUtils, whose errors are rethrown
 * here as DiarizerError values. The methods that touch the map take the lock, while copying and
 * viewing work on arrays passed in and take none.
 */
#include "Sonvale/Shared/ANEMemoryOptimizer.hpp"

#include "Sonvale/Shared/ANEMemoryUtils.hpp"
#include "Sonvale/Shared/DiarizerError.hpp"
#include "Sonvale/Shared/MLMultiArrayRuns.hpp"

#include <algorithm>

namespace sonvale {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

MLMultiArray ANEMemoryOptimizer::createAlignedArray(const std::vector<std::int64_t> &shape,
                                                    MLMultiArrayDataType dataType) const {
    try {
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (const std::exception &) {
        throw DiarizerError::memoryAllocationFailed();
    }
}

MLMultiArray ANEMemoryOptimizer::getPooledBuffer(const std::string &key, const std::vector<std::int64_t> &shape,
                                                 MLMultiArrayDataType dataType) {
    // The lock is held across lookup, allocation and insertion, so two callers asking at once for
    // the same new key, shape and type get the same array. createAlignedArray takes no lock
    // itself, so calling it here cannot deadlock.
    std::lock_guard lock(bufferLock_);
    if (auto pooled = bufferPool_.find(key);
        pooled != bufferPool_.end() && pooled->second.shape() == shape && pooled->second.dataType() == dataType) {
        return pooled->second;
    }
    MLMultiArray array = createAlignedArray(shape, dataType);
    bufferPool_.insert_or_assign(key, array);
    return array;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string &key, const std::vector<std::int64_t> &shape,
                                                MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    bufferPool_.insert_or_assign(key, createAlignedArray(shape, dataType));
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock_);
    bufferPool_.clear();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> source, MLMultiArray &destination, std::int64_t offset,
                                       bool pad) const {
    if (destination.dataType() != MLMultiArrayDataType::float32)
        return;
    const std::int64_t count = destination.count();
    if (offset < 0 || offset > count)
        throw DiarizerError::invalidArrayBounds();
    // With count 10 and offset 4, a source of 3 values writes elements 4 to 6 and padding zeroes 7
    // to 9; a source of 8 is cut to 6 and leaves nothing to pad.
    const std::int64_t written = std::min(count - offset, static_cast<std::int64_t>(source.size()));
    float *memory = destination.data<float>();
    forEachRun(destination, offset, offset + written, [&](const MLMultiArrayRun &run) {
        // Run indices are logical positions in the destination, so with offset 4 a run starting at
        // element 6 reads from source[2].
        const float *from = source.data() + (run.firstIndex - offset);
        if (run.innerStride == 1) {
            std::copy_n(from, run.length, memory + run.storageOffset);
            return;
        }
        for (std::int64_t i = 0; i < run.length; ++i)
            memory[run.storageOffset + i * run.innerStride] = from[i];
    });
    if (!pad)
        return;
    forEachRun(destination, offset + written, count, [&](const MLMultiArrayRun &run) {
        for (std::int64_t i = 0; i < run.length; ++i)
            memory[run.storageOffset + i * run.innerStride] = 0.0f;
    });
}

MLMultiArray ANEMemoryOptimizer::createZeroCopyView(const MLMultiArray &source, const std::vector<std::int64_t> &shape,
                                                    std::int64_t offset) const {
    try {
        return ANEMemoryUtils::createZeroCopyView(source, offset, shape);
    } catch (const ANEMemoryUtils::ANEMemoryError &) {
        throw DiarizerError::invalidArrayBounds();
    }
}

} // namespace sonvale
