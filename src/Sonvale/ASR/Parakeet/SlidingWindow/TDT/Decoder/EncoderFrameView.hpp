#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <vector>

namespace sonvale {

// Reads single frames out of an encoder output of shape [1, H, T] or [1, T, H] with any strides,
// without copying the whole array. Only Float32 outputs are read.
class EncoderFrameView {
public:
    // Throws ASRError.processingFailed when the shape, batch, hidden size, frame count or element type
    // does not fit. `validLength` limits the frames that can be read.
    EncoderFrameView(const platform::ml::MLMultiArray &encoderOutput, std::int64_t validLength,
                     std::int64_t expectedHiddenSize);

    // The same view over raw memory whose strides may be negative (a time-reversed layout): `memory`
    // is the lowest address the layout touches, and the memory must outlive the view.
    static EncoderFrameView overMemory(const float *memory, const std::vector<std::int64_t> &shape,
                                       const std::vector<std::int64_t> &strides, std::int64_t validLength,
                                       std::int64_t expectedHiddenSize);

    // Copies the `hiddenSize` values of frame `index` to `destination`, `destinationStride` elements
    // apart.
    void copyFrame(std::int64_t index, float *destination, std::int64_t destinationStride) const;

    std::int64_t hiddenSize() const noexcept { return hiddenSize_; }
    std::int64_t count() const noexcept { return count_; }
    int timeAxis() const noexcept { return timeAxis_; }
    int hiddenAxis() const noexcept { return hiddenAxis_; }
    std::int64_t timeStride() const noexcept { return timeStride_; }
    std::int64_t hiddenStride() const noexcept { return hiddenStride_; }
    // Elements from the lowest address to frame 0: non-zero only when time runs backwards in memory.
    std::int64_t timeBaseOffset() const noexcept { return timeBaseOffset_; }

private:
    EncoderFrameView(platform::ml::MLMultiArray array, const float *memory, const std::vector<std::int64_t> &shape,
                     const std::vector<std::int64_t> &strides, platform::ml::MLMultiArrayDataType dataType,
                     std::int64_t validLength, std::int64_t expectedHiddenSize);

    std::int64_t hiddenSize_ = 0;
    std::int64_t count_ = 0;
    platform::ml::MLMultiArray array_; // keeps the encoder output alive
    int timeAxis_ = 2;
    int hiddenAxis_ = 1;
    std::int64_t timeStride_ = 0;
    std::int64_t hiddenStride_ = 0;
    std::int64_t timeBaseOffset_ = 0;
    const float *basePointer_ = nullptr;
};

} // namespace sonvale
