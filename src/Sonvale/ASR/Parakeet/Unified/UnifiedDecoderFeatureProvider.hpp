#pragma once

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace sonvale {

// The unified prediction network's inputs: "targets", "target_length", "h_in" and "c_in".
// Answers only its declared names.
class UnifiedDecoderFeatureProvider : public platform::ml::MLFeatureProvider {
public:
    UnifiedDecoderFeatureProvider(platform::ml::MLMultiArray targets, platform::ml::MLMultiArray targetLength,
                                  platform::ml::MLMultiArray hIn, platform::ml::MLMultiArray cIn);

    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string &name) const override;

private:
    platform::ml::MLMultiArray hIn_;
    platform::ml::MLMultiArray cIn_;
    platform::ml::MLMultiArray targets_;
    platform::ml::MLMultiArray targetLength_;
};

} // namespace sonvale
