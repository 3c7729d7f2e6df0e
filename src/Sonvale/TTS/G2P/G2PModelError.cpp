/*
 * Builds the English model's failures through named factories: the enum value becomes the base
 * error's integer code, which kind() casts back, and the full message goes to the base class.
 */
#include "Sonvale/TTS/G2P/G2PModelError.hpp"

namespace sonvale {

G2PModelError::G2PModelError(G2PModelErrorCode kind, std::string detail, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), detail_(std::move(detail)) {}

G2PModelError G2PModelError::vocabLoadFailed(const std::string &detail) {
    return {G2PModelErrorCode::vocabLoadFailed, detail, "Failed to load G2P g2p_vocab.json: " + detail};
}

G2PModelError G2PModelError::modelLoadFailed(const std::string &detail) {
    return {G2PModelErrorCode::modelLoadFailed, detail, "Failed to load G2P CoreML model: " + detail};
}

G2PModelError G2PModelError::encoderPredictionFailed() {
    // A failed run carries no detail, so detail() is empty and only the message describes it.
    return {G2PModelErrorCode::encoderPredictionFailed, {}, "G2P encoder prediction failed."};
}

G2PModelError G2PModelError::decoderPredictionFailed() {
    return {G2PModelErrorCode::decoderPredictionFailed, {}, "G2P decoder prediction failed."};
}

} // namespace sonvale
