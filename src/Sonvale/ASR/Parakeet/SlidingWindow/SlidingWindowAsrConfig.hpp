#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"
#include "Sonvale/Shared/Language.hpp"

#include <optional>

namespace sonvale {

class ASRConfig;

// How a sliding-window recognizer cuts live audio: each window holds the left context, the chunk of new
// audio and the right context; windows advance by one chunk. Seconds become samples at 16 kHz, truncated.
struct SlidingWindowAsrConfig {
    double chunkSeconds = 11.0;
    double hypothesisChunkSeconds = 2.0; // carried for callers; no processing step reads it
    double leftContextSeconds = 2.0;
    double rightContextSeconds = 2.0;
    double minContextForConfirmation = 10.0; // seconds received before a window may confirm
    double confirmationThreshold = 0.85;     // lowest window confidence that confirms
    std::optional<TdtConfig> tdtConfig = std::nullopt;
    std::optional<Language> language = std::nullopt;

    static constexpr int sampleRate = 16000;
    static constexpr long long maxWindowSamples = 240000;

    static SlidingWindowAsrConfig defaultConfig();
    // Quicker tentative text and a lower confirmation threshold (0.8).
    static SlidingWindowAsrConfig streaming();
    // Default contexts around a chunk of `chunkDuration`; the hypothesis chunk is the smaller of half
    // the chunk and one second.
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

    SlidingWindowAsrConfig applying(const std::optional<TdtConfig> &config) const;
    SlidingWindowAsrConfig applying(const std::optional<Language> &newLanguage) const;

    // Left context, chunk and right context in samples, each truncated on its own.
    long long leftSamples() const;
    long long chunkSamples() const;
    long long rightSamples() const;
    long long windowSamples() const;
    // The recognizer's settings: the package defaults with this configuration's decoding parameters.
    ASRConfig asrConfig() const;

    // Throws SlidingWindowAsrError::invalidConfiguration for a duration that is not finite, a chunk that
    // is not positive, a context that is negative, and a window above 240,000 samples.
    void validate() const;
};

} // namespace sonvale
