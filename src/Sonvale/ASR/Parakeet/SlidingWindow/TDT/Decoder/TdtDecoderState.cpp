/*
 * Creates, copies and updates the recurrent state of the decoder. A new state starts from zeros,
 * update() then swaps in the arrays of each decoder prediction, and independentCopy() separates a
 * state from its source by copying values instead of sharing arrays.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"

#include "Sonvale/Shared/ANEMemoryUtils.hpp"
#include "Sonvale/Shared/MLMultiArrayOperations.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

namespace sonvale {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

MLMultiArray zeroedStateArray(int decoderLayers) {
    MLMultiArray array = ANEMemoryUtils::createAlignedArray({decoderLayers, 1, TdtDecoderState::predictionHiddenSize},
                                                            MLMultiArrayDataType::float32, true);
    resetData(array, 0.0);
    return array;
}

// Allocates its own storage, because copying the array object alone would still share the values.
MLMultiArray copyOfValues(const MLMultiArray &source) {
    MLMultiArray copy(source.shape(), MLMultiArrayDataType::float32);
    copyData(copy, source);
    return copy;
}

} // namespace

// Two separate calls, so that hidden and cell state never share one array.
TdtDecoderState::TdtDecoderState(int decoderLayers)
    : hiddenState(zeroedStateArray(decoderLayers)), cellState(zeroedStateArray(decoderLayers)) {}

TdtDecoderState::TdtDecoderState(MLMultiArray hidden, MLMultiArray cell)
    : hiddenState(std::move(hidden)), cellState(std::move(cell)) {}

TdtDecoderState TdtDecoderState::independentCopy(const TdtDecoderState &other) {
    TdtDecoderState copy(copyOfValues(other.hiddenState), copyOfValues(other.cellState));
    copy.lastToken = other.lastToken;
    copy.timeJump = other.timeJump;
    return copy;
}

// Replaces the array objects rather than their contents, so a state copied earlier keeps the
// previous arrays.
void TdtDecoderState::update(const platform::ml::MLFeatureProvider &decoderOutputs) {
    if (auto hidden = decoderOutputs.multiArray("h_out"))
        hiddenState = std::move(*hidden);
    if (auto cell = decoderOutputs.multiArray("c_out"))
        cellState = std::move(*cell);
}

} // namespace sonvale
