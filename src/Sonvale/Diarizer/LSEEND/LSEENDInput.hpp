#pragma once

#include "Sonvale/Diarizer/LSEEND/LSEENDState.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

#include <optional>
#include <span>

namespace sonvale {

struct LSEENDMetadata;

// The LS-EEND model's input for one chunk. Its prediction options bind "probs" and every state output
// ("<state input>_new") onto this object's own arrays, so a prediction writes its speaker activities
// into outputProbs() and advances the recurrent state in place: the runtime reads every input before it
// writes an output. Replacing the state re-binds the outputs to the new arrays.
class LSEENDInput final : public platform::ml::MLFeatureProvider {
public:
    // A fresh zero state when none is given. Throws ANEMemoryError when an array cannot be had.
    explicit LSEENDInput(const LSEENDMetadata &metadata, std::optional<LSEENDState> state = std::nullopt);
    LSEENDInput(const LSEENDInput &) = delete;
    LSEENDInput &operator=(const LSEENDInput &) = delete;

    const LSEENDState &state() const noexcept { return state_; }
    void setState(LSEENDState state);
    // Fills the six state arrays with zeros; the arrays stay bound.
    void resetState() { state_.reset(); }

    int warmupFrames() const noexcept { return warmupFrames_; }
    void setWarmupFrames(int frames) noexcept { warmupFrames_ = frames; }

    // "features" [1, melFrames, nMels], frame-major.
    const platform::ml::MLMultiArray &melFeatures() const noexcept { return melFeatures_; }
    // "valid_mask" [chunkSize]: 1 for an output frame of real input, 0 for one that is not.
    const platform::ml::MLMultiArray &decoderMask() const noexcept { return decoderMask_; }
    // Receives "probs" [1, chunkSize, maxSpeakers].
    const platform::ml::MLMultiArray &outputProbs() const noexcept { return outputProbs_; }
    const platform::ml::MLPredictionOptions &predictionOptions() const noexcept { return predictionOptions_; }

    // Copies the mask, then the mel values, into the input arrays. A count that differs from the array's
    // throws LSEENDError::invalidInputSize("Input size mismatch: new=<given> expected=<array's>") before
    // that array changes. Without a warm-up count, the mask's zero entries give it.
    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<int> warmupFrames = std::nullopt);
    void loadDecoderMask(std::span<const float> decoderMask);
    void loadMelFeatures(std::span<const float> melFeatures);

    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string &name) const override;

private:
    void refreshOutputBackings();

    LSEENDState state_;
    platform::ml::MLMultiArray melFeatures_;
    platform::ml::MLMultiArray decoderMask_;
    platform::ml::MLMultiArray outputProbs_;
    platform::ml::MLPredictionOptions predictionOptions_;
    int warmupFrames_ = 0;
};

} // namespace sonvale
