/*
 * Answers the joint model's input lookups by name with the two arrays it was given, and any other
 * name with no value.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.hpp"

namespace sonvale {

std::set<std::string> ReusableJointInputProvider::featureNames() const {
    return {"encoder_step", "decoder_step"};
}

std::optional<platform::ml::MLFeatureValue> ReusableJointInputProvider::featureValue(const std::string &name) const {
    if (name == "encoder_step")
        return platform::ml::MLFeatureValue(encoderStep_);
    if (name == "decoder_step")
        return platform::ml::MLFeatureValue(decoderStep_);
    return std::nullopt;
}

} // namespace sonvale
