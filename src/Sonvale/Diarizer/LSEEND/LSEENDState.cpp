/*
 * Allocates, clears and copies the model's six state arrays. An array is known only by its
 * position: the constructor's argument order, inputNames() and the accessors' indexes must agree,
 * or an array would be bound to the wrong model input.
 */
#include "Sonvale/Diarizer/LSEEND/LSEENDState.hpp"

#include "Sonvale/Diarizer/LSEEND/LSEENDMetadata.hpp"
#include "Sonvale/Shared/ANEMemoryUtils.hpp"

#include <cstring>

namespace sonvale {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

MLMultiArray zeroed(std::vector<std::int64_t> shape) {
    return ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
}

// Clears the storage in place, so whoever shares the array sees the zeros; an array without
// storage is skipped.
void fillZero(const MLMultiArray &array) {
    if (array.dataPointer() != nullptr)
        std::memset(array.dataPointer(), 0, array.byteLength());
}

} // namespace

// With nUnits 256 and nHeads 4, each head's block is 64 by 64. A convDelay of 9 makes the window
// 18 frames long, and 0 makes its last axis empty.
LSEENDState::LSEENDState(const LSEENDMetadata &m)
    : LSEENDState(zeroed({m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()}), zeroed({m.encNLayers, 1}),
                  zeroed({m.encNLayers, 1, m.convKernelSize, m.nUnits}), zeroed({1, m.nUnits, 2 * m.convDelay}),
                  zeroed({m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()}), zeroed({m.decNLayers, 1})) {}

LSEENDState::LSEENDState(MLMultiArray encRetKv, MLMultiArray encRetScale, MLMultiArray encConvCache,
                         MLMultiArray cnnWindow, MLMultiArray decRetKv, MLMultiArray decRetScale)
    : arrays_{std::move(encRetKv),  std::move(encRetScale), std::move(encConvCache),
              std::move(cnnWindow), std::move(decRetKv),    std::move(decRetScale)} {}

const std::array<const char *, 6> &LSEENDState::inputNames() {
    static const std::array<const char *, 6> names{"enc_kv",     "enc_scale", "enc_conv_cache",
                                                   "cnn_window", "dec_kv",    "dec_scale"};
    return names;
}

void LSEENDState::reset() {
    for (const auto &array : arrays_)
        fillZero(array);
}

LSEENDState LSEENDState::copy() const {
    std::array<MLMultiArray, 6> copies;
    for (std::size_t i = 0; i < arrays_.size(); ++i) {
        // Left unzeroed, since the copy on the next line fills it.
        copies[i] = ANEMemoryUtils::createAlignedArray(arrays_[i].shape(), arrays_[i].dataType(), false);
        ANEMemoryUtils::strideAwareCopy(arrays_[i], copies[i]);
    }
    return LSEENDState(copies[0], copies[1], copies[2], copies[3], copies[4], copies[5]);
}

// Writes into the target's existing arrays, so output bindings made to them stay valid.
void LSEENDState::copy(LSEENDState &to) const {
    for (std::size_t i = 0; i < arrays_.size(); ++i)
        ANEMemoryUtils::strideAwareCopy(arrays_[i], to.arrays_[i]);
}

} // namespace sonvale
