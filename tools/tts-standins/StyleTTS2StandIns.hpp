#pragma once

#include <cstdint>
#include <filesystem>

// The StyleTTS2 stages as the model hub serves them (the eight default stages and the bucket stages of
// 64, 128 and 256 tokens, in the repository's stage folder), with the feature names, element types and
// flexible sizes the engine feeds.
//
// The stand-in stages are chosen so that what they say can be checked:
// - every token gets `framesPerToken` frames (its duration logits are all +40);
// - the reference style is exp(mean of the reference mel) in all 256 values, and the sampler returns the
//   reference style, so the blended style is that level whatever alpha and beta are;
// - the vocoder plays, for every frame, `hop` samples of a tone of `tonePeriods` whole periods scaled by
//   the style level: a chunk of N tokens gives hop · N · framesPerToken − 50 samples, and a louder
//   reference gives louder audio.
namespace sonvale::ttsstandins {

struct StyleTTS2Design {
    static constexpr std::int64_t framesPerToken = 2;
    static constexpr std::int64_t hop = 300;
    static constexpr std::int64_t tonePeriods = 3;
    // Longest token and frame axes the flexible inputs accept.
    static constexpr std::int64_t maxTokens = 512;
    static constexpr std::int64_t maxFrames = 8192;

    // Sample n (0 … hop − 1) of the tone of every frame, before the style scale.
    static float tone(std::int64_t n);
};

// Writes the stand-in stages into `stageFolder` (the folder that holds "text_encoder_fp16.mlmodelc" and
// the others).
void writeStyleTTS2Stages(const std::filesystem::path &stageFolder);

// Sizes of the random-weight copies, position- and frame-wise layers standing in for the convolutions,
// recurrences and attention of the real stages:
// - text encoder: a 178 × `textWidth` embedding and `textLayers` layers of that width;
// - BERT: a 178 × `bertWidth` embedding, `bertLayers` feed-forward blocks (`bertWidth` → `bertHidden` →
//   `bertWidth`), projections to `bertDurWidth` (bert_dur) and `textWidth` (d_en);
// - reference encoder: frame-wise layers 80 → `refWidth` → `refWidth` → `refWidth`, mean over time, → 256;
// - sampler: the pooled embedding, the reference style and the initial noise (1024 values) through
//   `samplerSteps` steps of two `samplerWidth` layers, → 256;
// - duration predictor: `durationLayers` layers of `textWidth` → 4 × `textWidth` → `textWidth`, d of
//   `prosodyWidth`, and logits of `framesPerToken` bins held at +40 (every token gets that many frames);
// - F0/energy/source: `sourceLayers` layers of `prosodyWidth`, F0 and energy at two values per frame and
//   `hop` source samples per frame;
// - decoder front: the text features and curves (516 per frame) → `decoderWidth` → … (`decoderLayers`)
//   → 2 × 512 per frame;
// - vocoder: per half frame 512 → `vocoderWidth` → … (`vocoderLayers`) → hop / 2 samples, plus the source.
struct StyleTTS2RealSize {
    static constexpr std::int64_t framesPerToken = 5;
    static constexpr std::int64_t textWidth = 512;
    static constexpr std::int64_t textLayers = 3;
    static constexpr std::int64_t bertWidth = 768;
    static constexpr std::int64_t bertHidden = 2048;
    static constexpr std::int64_t bertLayers = 12;
    static constexpr std::int64_t bertDurWidth = 512;
    static constexpr std::int64_t refWidth = 512;
    static constexpr std::int64_t samplerWidth = 1024;
    static constexpr std::int64_t samplerSteps = 5;
    static constexpr std::int64_t durationLayers = 3;
    static constexpr std::int64_t prosodyWidth = 640;
    static constexpr std::int64_t sourceLayers = 3;
    static constexpr std::int64_t decoderWidth = 1024;
    static constexpr std::int64_t decoderLayers = 3;
    static constexpr std::int64_t vocoderWidth = 1024;
    static constexpr std::int64_t vocoderLayers = 4;
};

// Dense FLOPs of the random-weight stages: the fixed-length ones per prediction (by token length 57, 64,
// 128, 256), the others per token, per reference mel frame or per aligned frame.
struct StyleTTS2RealSizeFlops {
    double textEncoderPerToken = 0;
    double refEncoderPerMelFrame = 0;
    double durationPredictorPerToken = 0;
    double sourcePerFrame = 0;
    double decoderPrePerFrame = 0;
    double decoderUpsamplePerFrame = 0;
    double sampler = 0;            // the same at every token length, up to the pooling
    double bert[4] = {0, 0, 0, 0}; // 57, 64, 128, 256 tokens
};

// Writes the random-weight stages, buckets included, into `stageFolder`.
StyleTTS2RealSizeFlops writeStyleTTS2RealSizeStages(const std::filesystem::path &stageFolder);

} // namespace sonvale::ttsstandins
