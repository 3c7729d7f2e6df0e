#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sonvale::platform::ml {
class Model;
}

namespace sonvale {

// Greedy transducer decoding for the end-of-utterance streaming models, whose joint networks return
// the chosen token themselves. Emits at most two tokens per encoder frame; the end-of-utterance token
// ends its frame and is reported, and the frames after it are decoded as usual. The prediction-network state (h, c, last token) carries over between calls,
// so a stream's chunks decode as one sequence until resetState(). Not safe for concurrent use: it
// belongs to one engine.
class RnntDecoder {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;

    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr std::int64_t hiddenSize = 640;
    static constexpr std::int64_t layers = 1;

    struct DecodeResult {
        std::vector<std::int64_t> tokenIds;    // never the end-of-utterance token
        std::vector<std::int64_t> tokenFrames; // frame index into this call's encoder output
        bool eouDetected = false;              // the end-of-utterance token was met on some frame
    };

    // The prediction-network state; the arrays are never written in place, so a copy is a snapshot.
    struct State {
        platform::ml::MLMultiArray h;
        platform::ml::MLMultiArray c;
        std::int32_t lastToken = blankId;
    };

    // The fused model, when given, runs every symbol step; else the prediction network and the joint.
    RnntDecoder(ModelPointer decoderModel, ModelPointer jointModel, ModelPointer fusedModel = nullptr);

    void resetState();
    const State &state() const noexcept { return state_; }
    void restoreState(State state) { state_ = std::move(state); }
    bool usesFusedModel() const noexcept { return fusedModel_ != nullptr; }

    // Decodes frames skipFrames … min(T, validOutLen) − 1 of Float32 [1, H, T] (any strides). The state
    // advances only on emitted tokens, never on the blank or the end-of-utterance token; an error leaves it as the last completed step made it.
    // Throws what a prediction throws, or RnntDecoderError::missingOutput.
    DecodeResult decodeWithEOU(const platform::ml::MLMultiArray &encoderOutput, std::int64_t timeOffset,
                               std::int64_t skipFrames, std::optional<std::int64_t> validOutLen);

    static platform::ml::MLMultiArray makeZeroState(std::int64_t layers, std::int64_t hiddenSize);

private:
    struct StepResult {
        std::int32_t token;
        platform::ml::MLMultiArray h;
        platform::ml::MLMultiArray c;
    };

    StepResult runFusedStep(std::int32_t lastToken, const platform::ml::MLMultiArray &encoderStep) const;
    StepResult runReferenceStep(const platform::ml::MLMultiArray &encoderStep) const;
    static platform::ml::MLMultiArray extractEncoderStep(const platform::ml::MLMultiArray &encoderOutput,
                                                         std::int64_t timeIndex, std::int64_t hiddenDim);
    static platform::ml::MLMultiArray sliceDecoderStep(const platform::ml::MLMultiArray &decoderOutput);

    ModelPointer decoderModel_;
    ModelPointer jointModel_;
    ModelPointer fusedModel_;
    State state_;
};

} // namespace sonvale
