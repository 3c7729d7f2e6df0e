/*
 * Finds out which axis of an encoder output holds time and which holds the hidden values, then
 * copies single frames by pointer arithmetic. Both ways of making a view end in the private
 * constructor, which checks the layout once and stores strides, base offset and frame count.
 * copyFrame relies on these and checks only the index and the strides of the copy.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"

#include <cblas.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace sonvale {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Shape text for error messages: {1, 640, 100} becomes "[1, 640, 100]".
std::string bracketed(const std::vector<std::int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// Guards the narrowing casts before the BLAS call, which takes int arguments; a larger value would
// be changed silently.
bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

} // namespace

EncoderFrameView::EncoderFrameView(const MLMultiArray &encoderOutput, std::int64_t validLength,
                                   std::int64_t expectedHiddenSize)
    : EncoderFrameView(encoderOutput, encoderOutput.data<float>(), encoderOutput.shape(), encoderOutput.strides(),
                       encoderOutput.dataType(), validLength, expectedHiddenSize) {}

// The view gets an empty array, so nothing here keeps `memory` alive.
EncoderFrameView EncoderFrameView::overMemory(const float *memory, const std::vector<std::int64_t> &shape,
                                              const std::vector<std::int64_t> &strides, std::int64_t validLength,
                                              std::int64_t expectedHiddenSize) {
    return EncoderFrameView(MLMultiArray(), memory, shape, strides, MLMultiArrayDataType::float32, validLength,
                            expectedHiddenSize);
}

EncoderFrameView::EncoderFrameView(MLMultiArray array, const float *memory, const std::vector<std::int64_t> &shape,
                                   const std::vector<std::int64_t> &strides, MLMultiArrayDataType dataType,
                                   std::int64_t validLength, std::int64_t expectedHiddenSize)
    : array_(std::move(array)) {
    if (shape.size() != 3 || strides.size() != 3)
        throw ASRError::processingFailed("Invalid encoder output shape: " + bracketed(shape));
    if (shape[0] != 1)
        throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    // Axis 1 is tried first, which settles the ambiguous case: [1, 640, 640] with hidden size 640
    // is read as hidden values, then time.
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis_ = 1;
        timeAxis_ = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis_ = 2;
        timeAxis_ = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + bracketed(shape) + ", expected " +
                                         std::to_string(expectedHiddenSize));
    }
    timeStride_ = strides[static_cast<std::size_t>(timeAxis_)];
    hiddenStride_ = strides[static_cast<std::size_t>(hiddenAxis_)];
    const std::int64_t frames = shape[static_cast<std::size_t>(timeAxis_)];
    // Padding frames stay out of reach: 100 frames with a valid length of 80 give 80. A valid
    // length of 0 or less ends in the error below.
    count_ = std::min(frames, validLength);
    if (count_ < 1)
        throw ASRError::processingFailed("Encoder output has no frames");
    if (dataType != MLMultiArrayDataType::float32)
        throw ASRError::processingFailed(std::string("Unsupported encoder output type: ") +
                                         platform::ml::dataTypeName(dataType));
    hiddenSize_ = expectedHiddenSize;
    // With time running backwards frame 0 is the one furthest from the lowest address.
    timeBaseOffset_ = timeStride_ < 0 ? -timeStride_ * (frames - 1) : 0;
    basePointer_ = memory;
}

// All checks come before the first write, so a throw leaves the destination untouched. It needs
// room for (hiddenSize - 1) * destinationStride + 1 floats.
void EncoderFrameView::copyFrame(std::int64_t index, float *destination, std::int64_t destinationStride) const {
    if (index < 0 || index >= count_)
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
    // For five frames with time stride -640 the base offset is 2560, so frame 0 is read at 2560,
    // frame 1 at 1920 and frame 4 at 0.
    const float *source = basePointer_ + index * timeStride_ + timeBaseOffset_;
    // A negative hidden stride would make the vector copy start elsewhere than the frame's first value.
    if (hiddenStride_ <= 0)
        throw ASRError::processingFailed("Invalid hidden stride: " + std::to_string(hiddenStride_));
    if (!fitsInt32(hiddenSize_))
        throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (!fitsInt32(hiddenStride_))
        throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (!fitsInt32(destinationStride))
        throw ASRError::processingFailed("Destination stride exceeds supported range");
    if (destinationStride < 1)
        throw ASRError::processingFailed("Invalid destination stride: " + std::to_string(destinationStride));
    // With both sides contiguous a block copy is enough; memmove also allows the ranges to
    // overlap.
    if (hiddenStride_ == 1 && destinationStride == 1) {
        if (source != destination)
            std::memmove(destination, source, static_cast<std::size_t>(hiddenSize_) * sizeof(float));
        return;
    }
    // Gathers scattered values: with hidden stride 100 it reads elements 0, 100, 200 and so on
    // from the frame's first value.
    cblas_scopy(static_cast<int>(hiddenSize_), source, static_cast<int>(hiddenStride_), destination,
                static_cast<int>(destinationStride));
}

} // namespace sonvale
