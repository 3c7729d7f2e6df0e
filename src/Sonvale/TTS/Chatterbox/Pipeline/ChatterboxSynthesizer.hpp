#pragma once

#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxStages.hpp"
#include "platform/core/CancellationToken.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sonvale {

struct ChatterboxModels;
struct SplitMix64;

// Turns one text into 24 kHz speech with a loaded Chatterbox model set: tokenizes it, runs the prefill
// over a conditional and an unconditional row, carries the caches into the decode model's state, then
// samples one speech token per decode call with classifier-free guidance and the alignment analyzer
// until the stop token or the budget, and hands the tokens to the flow and vocoder stages. A plain value
// made per request; it shares only the loaded models.
// What the loaded models were converted for: the key/value caches the prefill hands to the decode model
// (values per layer and tensor: 2 rows × 16 heads × 1024 positions × 64 values for the multilingual
// models) and the flow and vocoder buckets.
struct ChatterboxCacheLayout {
    std::int64_t layers = 30;
    std::int64_t layerElements = 2'097'152;
    ChatterboxStageBuckets buckets;
};

class ChatterboxSynthesizer {
public:
    using CacheLayout = ChatterboxCacheLayout;

    struct Result {
        std::vector<float> samples;
        std::int64_t speechTokenCount = 0;
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        std::int64_t decodeSteps = 0; // tokens sampled, the stop token included
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    explicit ChatterboxSynthesizer(std::shared_ptr<const ChatterboxModels> models, CacheLayout layout = {});

    // Throws ChatterboxError (processingFailed naming a setting no sampling can honour, before any model
    // runs; unsupportedLanguage, textTooLong, generationTooLong, processingFailed for missing or short
    // model outputs, "no speech tokens generated" and non-finite audio, which is never returned);
    // runtime and tokenizer errors pass unchanged; CancellationError between decode steps.
    Result synthesize(const std::string &text, const std::string &language, float cfgWeight, float temperature,
                      float repetitionPenalty, float minP, float topP, std::uint64_t seed,
                      const platform::CancellationToken &cancellation = {}) const;

    // Chooses a token from `logits` (changed in place): repetition penalty over the distinct tokens of
    // `generated`, temperature, softmax, min-p, top-p and one draw of `rng`. A setting at its neutral
    // value (penalty 1, temperature 1, min-p 0, top-p 1) skips its pass.
    static std::int64_t sample(std::span<float> logits, std::span<const std::int64_t> generated, float temperature,
                               float repetitionPenalty, float minP, float topP, SplitMix64 &rng);

    // Throws ChatterboxError::processingFailed naming the first setting that is NaN, an infinite
    // cfgWeight, a repetition penalty outside (0, ChatterboxConstants::maxRepetitionPenalty], a temperature
    // that is not finite or above TtsConstants::maxTemperature, a minP outside 0..1 or an infinite topP.
    static void checkSettings(float cfgWeight, float temperature, float repetitionPenalty, float minP, float topP);
    // The penalty's, the temperature's and top-p's own checks, shared with the Nano engine.
    static void requireUsablePenalty(float repetitionPenalty);
    static void requireTemperatureWithinLimit(float temperature);
    static void requireFiniteTopP(float topP);

private:
    std::shared_ptr<const ChatterboxModels> models_;
    CacheLayout layout_;
};

} // namespace sonvale
