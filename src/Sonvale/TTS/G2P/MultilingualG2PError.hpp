#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

enum class MultilingualG2PErrorCode {
    modelLoadFailed,
    encoderPredictionFailed,
    decoderPredictionFailed,
};

// The failures of the multilingual grapheme-to-phoneme model.
class MultilingualG2PError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.MultilingualG2PError";

    // "Failed to load multilingual G2P CoreML model: <detail>"
    static MultilingualG2PError modelLoadFailed(const std::string &detail);
    // "Multilingual G2P encoder prediction failed."
    static MultilingualG2PError encoderPredictionFailed();
    // "Multilingual G2P decoder prediction failed."
    static MultilingualG2PError decoderPredictionFailed();

    MultilingualG2PErrorCode kind() const noexcept { return static_cast<MultilingualG2PErrorCode>(code()); }
    const std::string &detail() const noexcept { return detail_; }

private:
    MultilingualG2PError(MultilingualG2PErrorCode kind, std::string detail, std::string description);

    std::string detail_;
};

} // namespace sonvale
