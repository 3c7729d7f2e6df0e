#pragma once

#include <cstdint>
#include <filesystem>

// The Supertonic-3 repository as the model hub serves it: the text encoder, duration predictor and
// vocoder, the base vector estimator, the dynamic int8 estimator and the int4 estimators of the 128, 256
// and 512 buckets, "tts.json", "unicode_indexer.json" (scalar v has id v below `indexerSize`) and the ten
// voice styles, with the feature names, element types and shapes the engine feeds.
//
// The stand-in models are chosen so that what they say can be checked:
// - the duration is `secondsPerPosition` for every valid text position (the mask's sum);
// - the text embedding is the mask repeated over 256 channels;
// - each estimator step adds 1 / total_step to the latent, so after all steps the latent is its noise + 1;
// - the vocoder plays, for every latent frame, `samplesPerFrame` samples of a tone of `tonePeriods` whole
//   periods scaled by the frame's mean over its channels: the length follows the text, the level the
//   steps (about 0 without any, about 1 with them).
namespace sonvale::ttsstandins {

struct Supertonic3Design {
    static constexpr float secondsPerPosition = 0.02F;
    static constexpr std::int64_t samplesPerFrame = 3072;
    static constexpr std::int64_t tonePeriods = 16;
    static constexpr std::int64_t channels = 144;
    static constexpr std::int64_t textLength = 128;
    static constexpr std::int64_t indexerSize = 0x3100;
    // Longest latent the dynamic inputs accept.
    static constexpr std::int64_t maxFrames = 8192;

    // Sample n (0 … samplesPerFrame − 1) of the tone of every frame, before the level scale.
    static float tone(std::int64_t n);
};

// Writes the repository's files into `folder` (the repository root).
void writeSupertonic3Repository(const std::filesystem::path &folder);

} // namespace sonvale::ttsstandins
