#pragma once

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace sonvale {

// The unified joint decision's inputs: "encoder_step" and "decoder_step".
// Answers only its declared names.
class UnifiedJointDecisionFeatureProvider : public platform::ml::MLFeatureProvider {
public:
    UnifiedJointDecisionFeatureProvider(platform::ml::MLMultiArray encoderStep, platform::ml::MLMultiArray decoderStep);

    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string &name) const override;

private:
    platform::ml::MLMultiArray encoderStep_;
    platform::ml::MLMultiArray decoderStep_;
};

} // namespace sonvale
