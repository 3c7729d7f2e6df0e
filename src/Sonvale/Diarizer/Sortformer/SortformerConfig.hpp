#pragma once

#include "Sonvale/ModelNames.hpp"

#include <optional>
#include <string>

namespace sonvale {

// Configuration of the streaming Sortformer diarizer. Lengths count 80 ms output frames unless their
// name says otherwise; one output frame is `subsamplingFactor` mel frames.
//
// The constructor clamps the lengths into a workable range; fields assigned afterwards are stored as
// given, so every component that uses a configuration calls validate() first.
struct SortformerConfig {
    // The streaming model bundle this configuration belongs to; none means no bundle can be fetched.
    std::optional<ModelNames::Sortformer::Variant> modelVariant = ModelNames::Sortformer::Variant::fastV2_1;
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    static constexpr int numSpeakers = 4;
    static constexpr int preEncoderDims = 512;
    static constexpr int subsamplingFactor = 8;
    int chunkLen = 6;
    int chunkLeftContext = 1;
    int chunkRightContext = 7;
    int fifoLen = 40;
    int spkcacheLen = 188;
    // Frames moved from the FIFO into the speaker cache at once.
    int spkcacheUpdatePeriod = 31;
    // Frames of the mean silence embedding kept per speaker in a compressed cache.
    int spkcacheSilFramesPerSpk = 3;
    // Prints one summary line after whole-recording processing.
    bool debugMode = false;
    static constexpr int sampleRate = 16000;
    static constexpr int melWindow = 400;
    static constexpr int melStride = 160;
    static constexpr int melFeatures = 128;
    // A frame whose summed speaker probabilities are below this counts as silence.
    float silenceThreshold = 0.2f;
    // Floor of the probabilities inside the cache scores; must lie strictly between 0 and 1.
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    // Index of cache positions that receive no frame.
    static constexpr int maxIndex = 99999;

    SortformerConfig() = default;
    // Stores the values clamped: chunkLen at least 1, spkcacheLen at least one speech frame plus the
    // silence frames of every speaker, and the update period between chunkLen and fifoLen + chunkLen.
    SortformerConfig(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                     ModelNames::Sortformer::ModelPrecision precision, int chunkLen, int chunkLeftContext,
                     int chunkRightContext, int fifoLen, int spkcacheLen, int spkcacheUpdatePeriod,
                     float silenceThreshold, int spkcacheSilFramesPerSpk, float predScoreThreshold,
                     float scoresBoostLatest, float strongBoostRate, float weakBoostRate, float minPosScoresRate,
                     bool debugMode);

    // Seconds per output frame, in single precision (0.08).
    static float frameDurationSeconds() {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
    }
    // Mel frames one chunk spans, contexts included.
    int chunkMelFrames() const { return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor; }
    // Mel frames of a chunk's core.
    int coreFrames() const { return chunkLen * subsamplingFactor; }

    // Same chunk span in mel frames, FIFO length and speaker-cache length: the same model fits both.
    bool isCompatible(const SortformerConfig &other) const;

    // Throws SortformerError::configurationError naming the first field that makes the configuration
    // unusable: a chunk or update period below 1, a negative length, a cache too small for one speech
    // frame and the silence frames of every speaker, a score floor outside (0, 1), or sizes that overflow.
    void validate() const;
    // This configuration once validate() has accepted it, for member initializers.
    const SortformerConfig &validated() const {
        validate();
        return *this;
    }

    bool operator==(const SortformerConfig &) const = default;

    // Presets, one per model variant; each is made once, on first use.
    static const SortformerConfig &defaultConfig();
    static const SortformerConfig &fastV2();
    static const SortformerConfig &fastV2_1();
    static const SortformerConfig &balancedV2();
    static const SortformerConfig &balancedV2_1();
    static const SortformerConfig &highContextV2();
    static const SortformerConfig &highContextV2_1();
    static const SortformerConfig &efficientV2_1();
};

namespace ModelNames::Sortformer {
// The configuration preset of the same name as `variant`.
const SortformerConfig &defaultConfiguration(Variant variant);
// True when `config` has the preset's chunk span in mel frames, FIFO length and speaker-cache length.
bool isCompatible(Variant variant, const SortformerConfig &config);
// The configuration's model bundle; none when it names no model variant.
std::optional<std::string> bundle(const SortformerConfig &config);
} // namespace ModelNames::Sortformer

} // namespace sonvale
