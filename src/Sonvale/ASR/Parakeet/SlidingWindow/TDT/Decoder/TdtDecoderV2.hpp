#pragma once

#include "Sonvale/ASR/Parakeet/ASRConfig.hpp"

namespace sonvale {

// The decoding configuration of the model versions whose blank token is 1024; they decode with a
// TdtDecoderV3 made from it.
struct TdtDecoderV2 {
    static constexpr int blankId = 1024;

    ASRConfig config;

    // The given configuration with the blank id set to 1024 and every other setting kept.
    explicit TdtDecoderV2(const ASRConfig &config);
};

} // namespace sonvale
