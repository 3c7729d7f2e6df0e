#pragma once

#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.hpp"
#include "platform/core/CancellationToken.hpp"

#include <cstdint>
#include <vector>

namespace sonvale {

class KokoroAneModelStore;

// The staged Kokoro back-end: one chunk of input ids and one voice style through the seven stage models
// of a loaded store (albert, postAlbert, alignment, prosody, noise, vocoder, tail), out as 24 kHz mono
// samples with the durations and per-stage times. Keeps no state; two calls on one store may overlap.
class KokoroAneSynthesizer {
public:
    KokoroAneSynthesizer() = delete;

    // `styleS` and `styleTimbre` are the two 128-value halves of one voice-pack row. Throws
    // KokoroAneError (invalidVoicePack, modelNotLoaded, predictionFailed, unexpectedOutputShape,
    // nonFiniteModelOutput, acousticFramesExceedCap) or the cancellation error, checked before the first
    // stage and after each of the first six.
    static KokoroAneSynthesisResult synthesize(const std::vector<std::int32_t> &inputIds,
                                               const std::vector<float> &styleS, const std::vector<float> &styleTimbre,
                                               float speed, KokoroAneModelStore &store,
                                               const platform::CancellationToken &cancellation = {});

    // Frames per id: each value rounded half away from zero and kept within 1...2000 (clamped before the
    // conversion, so any finite value is safe). Throws KokoroAneError::nonFiniteModelOutput for NaN or an
    // infinity.
    static std::vector<std::int32_t> predictedDurations(const std::vector<float> &durations);
};

} // namespace sonvale
