/*
 * Wraps the four arrays of one prediction-network run so that the model can fetch them by name.
 * UnifiedRnntDecoder builds one for each run, passing a single token, a length of 1 and the h and
 * c states.
 */
#include "Sonvale/ASR/Parakeet/Unified/UnifiedDecoderFeatureProvider.hpp"

namespace sonvale {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;

UnifiedDecoderFeatureProvider::UnifiedDecoderFeatureProvider(MLMultiArray targets, MLMultiArray targetLength,
                                                             MLMultiArray hIn, MLMultiArray cIn)
    : hIn_(std::move(hIn)), cIn_(std::move(cIn)), targets_(std::move(targets)), targetLength_(std::move(targetLength)) {
}

std::set<std::string> UnifiedDecoderFeatureProvider::featureNames() const {
    return {"targets", "target_length", "h_in", "c_in"};
}

// Names are compared exactly, so a name added here must also be listed in featureNames, and the
// reverse.
std::optional<MLFeatureValue> UnifiedDecoderFeatureProvider::featureValue(const std::string &name) const {
    if (name == "targets")
        return MLFeatureValue(targets_);
    if (name == "target_length")
        return MLFeatureValue(targetLength_);
    if (name == "h_in")
        return MLFeatureValue(hIn_);
    if (name == "c_in")
        return MLFeatureValue(cIn_);
    return std::nullopt;
}

} // namespace sonvale
