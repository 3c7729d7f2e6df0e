#pragma once

#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneStageTimings.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sonvale {

// What one Kokoro synthesis returns: 24 kHz mono samples with the ids, durations and timings that made
// them.
struct KokoroAneSynthesisResult {
    std::vector<float> samples;
    std::int64_t sampleRate = 24000;
    // Input ids fed to the models, the two boundary ids included.
    std::int64_t encoderTokens = 0;
    std::int64_t acousticFrames = 0;
    std::vector<std::int32_t> inputIds;
    // Frames per input id.
    std::vector<std::int32_t> predictedDurations;
    // None when the path that made the result does not know it.
    std::optional<std::string> normalizedText;
    // Empty when the path that made the result does not know it.
    std::string phonemes;
    KokoroAneStageTimings timings;
    bool usedFastVocoder = false;

    double durationSeconds() const noexcept;

    // The results one after another: samples, ids and durations appended without any gap, counts and
    // timings summed, the first result's sample rate (24000 for none), no normalized text or phonemes,
    // and the fast vocoder only when every result used it (never for none).
    static KokoroAneSynthesisResult concatenating(std::span<const KokoroAneSynthesisResult> results);
};

} // namespace sonvale
