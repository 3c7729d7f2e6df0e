/*
 * Builds the multilingual model's failures through named factories: the base class takes the
 * message and the enum value as an integer code, which kind() casts back, while detail() keeps the
 * bare detail.
 */
#include "Sonvale/TTS/G2P/MultilingualG2PError.hpp"

namespace sonvale {

MultilingualG2PError::MultilingualG2PError(MultilingualG2PErrorCode kind, std::string detail,
                                           std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), detail_(std::move(detail)) {}

MultilingualG2PError MultilingualG2PError::modelLoadFailed(const std::string &detail) {
    return {MultilingualG2PErrorCode::modelLoadFailed, detail,
            "Failed to load multilingual G2P CoreML model: " + detail};
}

MultilingualG2PError MultilingualG2PError::encoderPredictionFailed() {
    // Neither prediction failure carries a detail, so detail() is empty for both.
    return {MultilingualG2PErrorCode::encoderPredictionFailed, {}, "Multilingual G2P encoder prediction failed."};
}

MultilingualG2PError MultilingualG2PError::decoderPredictionFailed() {
    return {MultilingualG2PErrorCode::decoderPredictionFailed, {}, "Multilingual G2P decoder prediction failed."};
}

} // namespace sonvale
