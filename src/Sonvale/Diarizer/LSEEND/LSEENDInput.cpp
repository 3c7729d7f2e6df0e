/*
 * Holds what one prediction reads and writes: mel chunk, decoder mask, recurrent state and output
 * probabilities. The loaders fill the first two, the model fetches its inputs by name through
 * featureNames() and featureValue(), and the output backings direct its results into arrays held
 * here. Since the state's arrays serve as both input and output, a prediction continues from the
 * previous one without a separate hand-over.
 */
#include "Sonvale/Diarizer/LSEEND/LSEENDInput.hpp"

#include "Sonvale/Diarizer/LSEEND/LSEENDError.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDMetadata.hpp"
#include "Sonvale/Shared/ANEMemoryUtils.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace sonvale {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// The size must match exactly and is checked before the copy, so a refused input leaves the array
// as it was.
void copyInto(const MLMultiArray &array, std::span<const float> values) {
    if (static_cast<std::int64_t>(values.size()) != array.count())
        throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                            " expected=" + std::to_string(array.count()));
    if (!values.empty())
        std::memcpy(array.dataPointer(), values.data(), values.size_bytes());
}

} // namespace

LSEENDInput::LSEENDInput(const LSEENDMetadata &metadata, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(metadata)),
      melFeatures_({1, metadata.melFrames(), metadata.nMels}, MLMultiArrayDataType::float32),
      decoderMask_({metadata.chunkSize}, MLMultiArrayDataType::float32),
      outputProbs_(ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers},
                                                      MLMultiArrayDataType::float32, false)) {
    refreshOutputBackings();
}

void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    // The backings still name the old state's arrays at this point; without the refresh, the new
    // state would be written where the next prediction does not read it.
    refreshOutputBackings();
}

void LSEENDInput::refreshOutputBackings() {
    auto &backings = predictionOptions_.outputBackings;
    backings.clear();
    backings.emplace("probs", outputProbs_);
    const auto &names = LSEENDState::inputNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        backings.emplace(std::string(names[i]) + "_new", state_.arrays()[i]);
}

void LSEENDInput::loadDecoderMask(std::span<const float> decoderMask) {
    copyInto(decoderMask_, decoderMask);
}

void LSEENDInput::loadMelFeatures(std::span<const float> melFeatures) {
    copyInto(melFeatures_, melFeatures);
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<int> warmupFrames) {
    loadDecoderMask(decoderMask);
    loadMelFeatures(melFeatures);
    // Without a given count, the zeros in the mask are the warm-up: 0, 0, 1, 1, 1 gives 2. The two
    // single loaders leave the count unchanged.
    warmupFrames_ = warmupFrames.value_or(static_cast<int>(std::count(decoderMask.begin(), decoderMask.end(), 0.0f)));
}

std::set<std::string> LSEENDInput::featureNames() const {
    std::set<std::string> names{"features", "valid_mask"};
    for (const char *name : LSEENDState::inputNames())
        names.insert(name);
    return names;
}

std::optional<platform::ml::MLFeatureValue> LSEENDInput::featureValue(const std::string &name) const {
    if (name == "features")
        return platform::ml::MLFeatureValue(melFeatures_);
    if (name == "valid_mask")
        return platform::ml::MLFeatureValue(decoderMask_);
    // Names and arrays are paired by index, here and in the backings, so both must keep the same
    // order; an unknown name yields no value.
    const auto &names = LSEENDState::inputNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (name == names[i])
            return platform::ml::MLFeatureValue(state_.arrays()[i]);
    return std::nullopt;
}

} // namespace sonvale
