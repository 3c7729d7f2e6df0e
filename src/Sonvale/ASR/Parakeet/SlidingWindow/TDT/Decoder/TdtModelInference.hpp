#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtJointDecision.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

#include <cstdint>
#include <optional>

namespace sonvale::platform::ml {
class Model;
}

namespace sonvale {

class EncoderFrameView;
class ReusableJointInputProvider;

// The prediction options that every decoder and joint prediction of one decoder shares, and the joint
// step over arrays made once per decoding call.
struct TdtModelInference {
    // What one decoding call allocates for its joint steps: the two input arrays (with the encoder
    // step's memory and its stride along the hidden axis), the provider over them, and the three
    // one-element outputs the joint writes into.
    struct JointBuffers {
        platform::ml::MLMultiArray encoderStep; // Float32 [1, H, 1]
        float *encoderDestPtr = nullptr;        // encoderStep's data
        std::int64_t encoderDestStride = 1;     // encoderStep's stride along axis 1
        const ReusableJointInputProvider *inputProvider = nullptr;
        platform::ml::MLMultiArray tokenIdBacking;   // Int32 [1, 1, 1]
        platform::ml::MLMultiArray tokenProbBacking; // Float32 [1, 1, 1]
        platform::ml::MLMultiArray durationBacking;  // Int32 [1, 1, 1]
    };

    platform::ml::MLPredictionOptions predictionOptions;

    // Copies frame `timeIndex` into the encoder step, runs the joint with the prepared decoder step and
    // reads its decision (and the top-K pair when `needsTopK`). Throws ASRError.processingFailed for
    // missing or malformed outputs; the runtime's failures pass through.
    TdtJointDecision runJointPrepared(const EncoderFrameView &encoderFrames, std::int64_t timeIndex,
                                      const platform::ml::MLMultiArray &preparedDecoderStep,
                                      const platform::ml::Model &model, JointBuffers &buffers, bool needsTopK);

    // Copies the decoder's 640-value projection ([1, 640, 1] or [1, 1, 640], any strides) into
    // `destination` (Float32 [1, 640, 1]), or into a new zeroed aligned array when none is given, and
    // returns the array written.
    static platform::ml::MLMultiArray
    normalizeDecoderProjection(const platform::ml::MLMultiArray &projection,
                               const std::optional<platform::ml::MLMultiArray> &destination = std::nullopt);
};

} // namespace sonvale
