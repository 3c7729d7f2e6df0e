#pragma once

#include "Sonvale/TTS/NeuTts/NeuTtsConstants.hpp"
#include "platform/core/CancellationToken.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sonvale {

struct NeuTtsModels;
struct SplitMix64;

// What the decode state holds: `layers` buffers per kind of `layerElements` half-precision values,
// filled from the prefill's caches of layers × layerElements values each.
struct NeuTtsCacheLayout {
    std::int64_t layers = NeuTtsConstants::layerCount;
    std::int64_t layerElements = NeuTtsConstants::layerCacheElements;
};

// Turns one text into 24 kHz speech in one of the four NeuTTS voices and seven emotions: reads the
// speaker's reference, builds the prompt, runs the prefill over the 768-id window, carries its key/value
// caches into a fresh decode state, then samples one token per decode call (top-k, seeded) until the
// end-of-speech token or the end of the context, and decodes the speech tokens' codes with the codec. A
// plain value made per request; it shares only the loaded models.
class NeuTtsSynthesizer {
public:
    struct Result {
        std::vector<float> samples; // as the codec returned them
        std::int64_t codeCount = 0; // codes among the generated tokens, before the codec's cap
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        std::int64_t decodeSteps = 0; // tokens sampled, the end token included
        double codecSeconds = 0;
    };

    using CacheLayout = NeuTtsCacheLayout;

    explicit NeuTtsSynthesizer(std::shared_ptr<const NeuTtsModels> models, CacheLayout layout = {});

    // Throws NeuTtsPromptError (emptyText for blank text and unknownSpeaker, both before anything is
    // read; the prompt's errors; the end
    // token missing), the reference file's read and JSON errors, NeuTtsSynthesisError (invalidSetting before
    // anything is read; missingOutput for an absent or unusable output, a cache or state that cannot be
    // seeded; noSpeechGenerated; nonFiniteAudio, never handing such samples on; invalidSetting "text" for
    // text that is not UTF-8, before anything is read) and runtime errors unchanged; CancellationError
    // between decode steps.
    Result synthesize(const std::string &text, const std::string &speaker, const std::string &emotion,
                      float temperature, std::int64_t topK, std::uint64_t seed,
                      const platform::CancellationToken &cancellation = {}) const;

    // Throws NeuTtsSynthesisError::invalidSetting for a temperature that is not finite or above
    // TtsConstants::maxTemperature, or a topK below 1, which no sampling can honour. A temperature of 1e-6
    // or less (0 and negatives too) samples as 1e-6.
    static void checkSettings(float temperature, std::int64_t topK);

    // Top-k sampling over `logits` without sorting: the k largest eligible logits (NaN and -inf never
    // enter; `excluding` is skipped) in a slot table, weighted exp((v - max) / max(temperature, 1e-6))
    // and chosen with one draw of `rng`. The first k eligible logits fill slots 0, 1, … in order; a
    // later, strictly larger logit replaces the smallest slot, the lowest-numbered one among equal
    // values. k is clamped to [1, logits]; a token costs about the same for any k. When the weights
    // sum to zero or NaN, slot 0's token is returned and `rng` is left alone. Throws
    // NeuTtsSynthesisError::noSpeechGenerated when no logit is eligible.
    static std::int64_t sampleTopK(std::span<const float> logits, std::int64_t k, float temperature,
                                   std::optional<std::int64_t> excluding, SplitMix64 &rng);

private:
    std::shared_ptr<const NeuTtsModels> models_;
    CacheLayout layout_;
};

} // namespace sonvale
