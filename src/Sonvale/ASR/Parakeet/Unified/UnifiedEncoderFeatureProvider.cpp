/*
 * Hands the encoder its mel features and their length by name; UnifiedModels::encode builds one
 * for a single prediction.
 */
#include "Sonvale/ASR/Parakeet/Unified/UnifiedEncoderFeatureProvider.hpp"

namespace sonvale {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;

UnifiedEncoderFeatureProvider::UnifiedEncoderFeatureProvider(MLMultiArray mel, MLMultiArray melLength)
    : mel_(std::move(mel)), melLength_(std::move(melLength)) {}

std::set<std::string> UnifiedEncoderFeatureProvider::featureNames() const {
    return {"mel", "mel_length"};
}

// The names tested here must stay in step with the set that featureNames returns.
std::optional<MLFeatureValue> UnifiedEncoderFeatureProvider::featureValue(const std::string &name) const {
    if (name == "mel")
        return MLFeatureValue(mel_);
    if (name == "mel_length")
        return MLFeatureValue(melLength_);
    return std::nullopt;
}

} // namespace sonvale
