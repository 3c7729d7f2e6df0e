#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

enum class G2PModelErrorCode {
    vocabLoadFailed,
    modelLoadFailed,
    encoderPredictionFailed,
    decoderPredictionFailed,
};

// The failures of the English grapheme-to-phoneme model.
class G2PModelError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.G2PModelError";

    // "Failed to load G2P g2p_vocab.json: <detail>"
    static G2PModelError vocabLoadFailed(const std::string &detail);
    // "Failed to load G2P CoreML model: <detail>"
    static G2PModelError modelLoadFailed(const std::string &detail);
    // "G2P encoder prediction failed."
    static G2PModelError encoderPredictionFailed();
    // "G2P decoder prediction failed."
    static G2PModelError decoderPredictionFailed();

    G2PModelErrorCode kind() const noexcept { return static_cast<G2PModelErrorCode>(code()); }
    const std::string &detail() const noexcept { return detail_; }

private:
    G2PModelError(G2PModelErrorCode kind, std::string detail, std::string description);

    std::string detail_;
};

} // namespace sonvale
