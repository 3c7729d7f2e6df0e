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

// Sizes of the random-weight copies, position- and frame-wise layers standing in for the real stages:
// - text encoder: an embedding of `textWidth` (the text embedding's width, 256) per indexer id, plus the
//   mean of style_ttl, then `textLayers` residual blocks `textWidth` → `textHidden` → `textWidth`;
// - duration predictor: an embedding of `durationWidth`, `durationLayers` residual blocks of
//   `durationWidth` → 4 × `durationWidth` → `durationWidth`, pooled to one value that is multiplied by 0:
//   the duration stays `secondsPerPosition` per valid position, so a text has a known length;
// - vector estimator: the latent frames 144 → `estimatorWidth`, plus a projection of the pooled text
//   embedding and style, then `estimatorBlocks` blocks of single-head cross-attention to the 128 text
//   positions and a feed-forward `estimatorWidth` → `estimatorHidden` → `estimatorWidth`, then →144,
//   masked, scaled by 0.01 and added to the latent with 1 / total_step. Its weights are 4-bit, stored
//   blockwise with one scale per row, as its variant names them; it comes as the 128, 256 and 512
//   buckets of "ane-int4" and the dynamic "dyn-int4";
// - vocoder: per latent frame 144 → `vocoderWidth` → … (`vocoderLayers`) → 3072 samples.
struct Supertonic3RealSize {
    static constexpr float secondsPerPosition = 0.0633F;
    static constexpr std::int64_t textWidth = 256;
    static constexpr std::int64_t textHidden = 1024;
    static constexpr std::int64_t textLayers = 6;
    static constexpr std::int64_t durationWidth = 128;
    static constexpr std::int64_t durationLayers = 3;
    static constexpr std::int64_t estimatorWidth = 512;
    static constexpr std::int64_t estimatorHidden = 2048;
    static constexpr std::int64_t estimatorBlocks = 6;
    static constexpr std::int64_t vocoderWidth = 2048;
    static constexpr std::int64_t vocoderLayers = 4;
};

// Dense FLOPs of one prediction of each random-weight model; the estimator's and vocoder's grow with the
// latent length.
struct Supertonic3RealSizeFlops {
    double textEncoder = 0;
    double durationPredictor = 0;
    double estimatorPerFrame = 0;
    double estimatorFixed = 0;
    double vocoderPerFrame = 0;
};

// Writes the random-weight repository (models, "tts.json", the indexer and the ten voices) into `folder`.
Supertonic3RealSizeFlops writeSupertonic3RealSizeRepository(const std::filesystem::path &folder);

} // namespace sonvale::ttsstandins
