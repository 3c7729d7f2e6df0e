/*
 * Pairs one encoder frame with the current prediction-network output for one joint run.
 * UnifiedRnntDecoder::decode builds a new one for each symbol it tries, since the decoder step
 * changes after an emitted token while the frame stays the same.
 */
#include "Sonvale/ASR/Parakeet/Unified/UnifiedJointDecisionFeatureProvider.hpp"

namespace sonvale {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;

UnifiedJointDecisionFeatureProvider::UnifiedJointDecisionFeatureProvider(MLMultiArray encoderStep,
                                                                         MLMultiArray decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

std::set<std::string> UnifiedJointDecisionFeatureProvider::featureNames() const {
    return {"encoder_step", "decoder_step"};
}

// Must answer the same names that featureNames lists.
std::optional<MLFeatureValue> UnifiedJointDecisionFeatureProvider::featureValue(const std::string &name) const {
    if (name == "encoder_step")
        return MLFeatureValue(encoderStep_);
    if (name == "decoder_step")
        return MLFeatureValue(decoderStep_);
    return std::nullopt;
}

} // namespace sonvale
