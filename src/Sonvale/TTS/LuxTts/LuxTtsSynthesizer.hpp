#pragma once

#include "Sonvale/TTS/LuxTts/LuxTtsSynthesisResult.hpp"

#include <cstdint>
#include <memory>
#include <span>

namespace sonvale {

class LuxTtsModelStore;

// Speaks one span of phoneme tokens in the voice of a short 24 kHz prompt: the prompt's log-mel and the
// tokens of its transcript and of the text condition a flow-matching decoder, stepped four times from
// seeded Gaussian noise, whose generated frames a bucketed vocoder turns into 48 kHz audio. Holds no
// state of its own: every call makes its own arrays and generator and only reads the store's models, so
// several calls may run at once.
class LuxTtsSynthesizer {
public:
    explicit LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store);

    // Throws LuxTtsError: empty token lists or prompt, a speed not above 0, a silent prompt or one too
    // short for a mel frame, more tokens or frames than the models' fixed shapes hold, too few generated
    // frames, models not loaded, and failed or malformed predictions.
    LuxTtsSynthesisResult synthesize(std::span<const std::int64_t> promptTokenIds,
                                     std::span<const std::int64_t> textTokenIds, std::span<const float> promptAudio24k,
                                     float speed, std::uint64_t seed) const;

private:
    std::shared_ptr<LuxTtsModelStore> store_;
};

} // namespace sonvale
