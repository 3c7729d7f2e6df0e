#pragma once

#include "platform/ml/MLFeatureProvider.hpp"

namespace sonvale {

// The joint model's two inputs over arrays that are rewritten in place between predictions, so that
// one provider serves every joint step of a decoding call.
class ReusableJointInputProvider : public platform::ml::MLFeatureProvider {
public:
    ReusableJointInputProvider(platform::ml::MLMultiArray encoderStep, platform::ml::MLMultiArray decoderStep)
        : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

    // {"encoder_step", "decoder_step"}.
    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string &name) const override;

    const platform::ml::MLMultiArray &encoderStep() const noexcept { return encoderStep_; }
    const platform::ml::MLMultiArray &decoderStep() const noexcept { return decoderStep_; }

private:
    platform::ml::MLMultiArray encoderStep_;
    platform::ml::MLMultiArray decoderStep_;
};

} // namespace sonvale
