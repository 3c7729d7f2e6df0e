#pragma once

#include "Sonvale/ChatterboxNanoOutputCapacity.hpp"
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "platform/core/CancellationToken.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sonvale {

struct ChatterboxNanoModels;

// Turns one English text into 24 kHz speech with a loaded Chatterbox Nano model set: tokenizes it, runs
// the prefill over the voice conditioning, the text rows and the start row, carries the caches into the
// decode model's state, then samples one speech token per decode call until the stop token or the step
// limit, appends three silence tokens and hands the tokens to the flow and vocoder stages of the set's
// output capacity. No guidance and no alignment tracking: a generation that outgrows the capacity's
// budget fails instead of being cut. A plain value made per request; it shares only the loaded models.
class ChatterboxNanoSynthesizer {
public:
    struct Result {
        std::vector<float> samples;
        std::int64_t speechTokenCount = 0; // generated speech tokens and the three silence tokens
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        std::int64_t decodeSteps = 0; // tokens sampled, the stop token included
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    // What the Nano models of `capacity` were converted for: 12 layers of 12 heads × 1536 positions × 64
    // values per cache, and the capacity's flow and vocoder buckets.
    static ChatterboxCacheLayout layoutFor(ChatterboxNanoOutputCapacity capacity);

    // Uses the layout of the models' capacity.
    explicit ChatterboxNanoSynthesizer(std::shared_ptr<const ChatterboxNanoModels> models);
    ChatterboxNanoSynthesizer(std::shared_ptr<const ChatterboxNanoModels> models, ChatterboxCacheLayout layout);

    // Throws ChatterboxError (processingFailed for a NaN setting, a repetition penalty outside
    // (0, ChatterboxConstants::maxRepetitionPenalty], a temperature or topP that is not finite or a
    // temperature above TtsConstants::maxTemperature, before any model runs; textTooLong,
    // generationTooLong at the first speech token over the budget, processingFailed for non-finite audio, never
    // returned, processingFailed for missing or short model outputs, a state that cannot be seeded, a sampled token
    // without an embedding row and "no speech tokens generated"); runtime and tokenizer errors pass
    // unchanged; CancellationError between decode steps.
    Result synthesize(const std::string &text, float temperature, std::int64_t topK, float topP,
                      float repetitionPenalty, std::uint64_t seed,
                      const platform::CancellationToken &cancellation = {}) const;

private:
    std::shared_ptr<const ChatterboxNanoModels> models_;
    ChatterboxCacheLayout layout_;
};

} // namespace sonvale
