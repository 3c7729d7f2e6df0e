#pragma once

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace sonvale {

// The unified encoder's inputs: "mel" and "mel_length".
// Answers only its declared names.
class UnifiedEncoderFeatureProvider : public platform::ml::MLFeatureProvider {
public:
    UnifiedEncoderFeatureProvider(platform::ml::MLMultiArray mel, platform::ml::MLMultiArray melLength);

    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string &name) const override;

private:
    platform::ml::MLMultiArray mel_;
    platform::ml::MLMultiArray melLength_;
};

} // namespace sonvale
