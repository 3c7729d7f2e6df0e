#pragma once

#include "Sonvale/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace sonvale::platform::ml {
class Model;
}

namespace sonvale {

// Greedy transducer decoding of the unified engines with a prediction network and a joint model that
// returns the chosen token (and optionally its probability). The prediction-network state survives
// between calls, so consecutive frame ranges decode as one token sequence. The stored state lags one
// token behind: `lastToken` with the states it has not been fed to yet, which every call feeds first.
// A call changes the state only when it succeeds.
class UnifiedRnntDecoder {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;

    struct Emission {
        std::int64_t token;
        std::int64_t frame; // stream-wide encoder frame
        float prob;

        bool operator==(const Emission &) const = default;
    };

    // Zero states and the blank token.
    UnifiedRnntDecoder(ModelPointer decoderModel, ModelPointer jointDecisionModel, UnifiedConfig config);

    void reset();
    // Decodes frames [frameBegin, frameEnd) of `encoded` (Float32 [1, D, T], any strides); each emission's
    // frame is its time index plus `globalFrameOffset`. Model failures and missing outputs
    // (ASRError::processingFailed) are thrown with the state unchanged.
    std::vector<Emission> decode(const platform::ml::MLMultiArray &encoded, std::int64_t frameBegin,
                                 std::int64_t frameEnd, std::int64_t globalFrameOffset);

    std::int32_t lastToken() const noexcept { return lastToken_; }
    const platform::ml::MLMultiArray &hState() const noexcept { return hState_; }
    const platform::ml::MLMultiArray &cState() const noexcept { return cState_; }

private:
    struct DecoderStep {
        platform::ml::MLMultiArray decoderOutput;
        platform::ml::MLMultiArray hOut;
        platform::ml::MLMultiArray cOut;
    };

    DecoderStep runDecoder(std::int32_t token, const platform::ml::MLMultiArray &h,
                           const platform::ml::MLMultiArray &c) const;
    static platform::ml::MLMultiArray extractEncoderStep(const platform::ml::MLMultiArray &encoded,
                                                         std::int64_t timeIndex);
    static platform::ml::MLMultiArray zeroState(const UnifiedConfig &config);

    ModelPointer decoderModel_;
    ModelPointer jointDecisionModel_;
    UnifiedConfig config_;
    platform::ml::MLMultiArray hState_;
    platform::ml::MLMultiArray cState_;
    std::int32_t lastToken_;
};

} // namespace sonvale
