#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <optional>

namespace sonvale {

// The array work the Nemotron streaming recognizers share between encoder and decoder: carrying the
// last mel frames of one chunk in front of the next, and copying one time step of an encoder output or
// of the bare decoder's output into the shape the per-step models take. Sources are read through their
// own strides; Float16 sources are widened. Failures are ASRError::processingFailed.
class NemotronStreamingArrays {
public:
    struct MelSizes {
        std::int64_t melFeatures;
        std::int64_t preEncodeCache;
        std::int64_t totalMelFrames;
    };

    // Float32 [1, melFeatures, totalMelFrames]: the cache's frames from frame 0, the chunk's from frame
    // preEncodeCache on, zeros elsewhere; what does not fit is dropped. Refuses sizes with
    // totalMelFrames < preEncodeCache or a negative size, and mels that are not [1, bins, frames].
    static platform::ml::MLMultiArray prependMelCache(const std::optional<platform::ml::MLMultiArray> &melCache,
                                                      const platform::ml::MLMultiArray &chunkMel,
                                                      const MelSizes &sizes);
    // Float32 [1, bins, n]: the chunk's last n = min(frames, preEncodeCache) frames.
    static platform::ml::MLMultiArray extractMelCache(const platform::ml::MLMultiArray &chunkMel,
                                                      std::int64_t preEncodeCache);

    // Element (0, k, timeIndex) of "encoded" [1, D, T] into the first D values of a dense Float32 `into`.
    static void fillEncoderStep(platform::ml::MLMultiArray &into, const platform::ml::MLMultiArray &encoded,
                                std::int64_t timeIndex);
    // A new Float32 [1, D, 1] encoder step.
    static platform::ml::MLMultiArray extractEncoderStep(const platform::ml::MLMultiArray &encoded,
                                                         std::int64_t timeIndex);
    // Element (0, timeIndex, k) of "encoder_proj" [1, T, P] into the first P values of `into`.
    static void fillEncoderProjStep(platform::ml::MLMultiArray &into, const platform::ml::MLMultiArray &encoderProj,
                                    std::int64_t timeIndex);
    // A new Float32 [1, 1, P] projection step.
    static platform::ml::MLMultiArray extractEncoderProjStep(const platform::ml::MLMultiArray &encoderProj,
                                                             std::int64_t timeIndex);
    // Step 0 of the bare decoder's "decoder_out" [1, H, U] as a new Float32 [1, H, 1].
    static platform::ml::MLMultiArray sliceDecoderOutput(const platform::ml::MLMultiArray &decoderOut);

    // The index of the largest score of a Float32 or Float16 array (other types refused), the lowest on
    // ties; an empty array is refused.
    static std::int64_t argmax(const platform::ml::MLMultiArray &logits);
};

} // namespace sonvale
