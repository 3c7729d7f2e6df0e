#pragma once

#include <cstdint>
#include <filesystem>

// The Varnel models of one variant as the model hub serves them ("VarnelText.mlmodelc",
// "VarnelAcoustic.mlmodelc" and "vocab.json" in the variant's folder), with the feature names, element
// types and flexible sizes the engine feeds.
//
// The stand-in models are chosen so that what they say can be checked:
// - the text model looks every id's duration up in a table: 1.5, 2.5 or 3.5 frames by id modulo 3, so
//   the rounding to whole frames shows (2, 2 and 4 frames at speed 1); its prosody channel 0 holds
//   `level` for every token, the other channels and the text features hold 0;
// - the acoustic model plays the noise times prosody channel 0 of each sample's frame, so a chunk of T
//   frames gives 600·T samples whose spread is `level`.
namespace sonvale::ttsstandins {

struct VarnelDesign {
    // Ids the duration table covers; the vocabulary written uses ids below it.
    static constexpr std::int64_t tableSize = 256;
    static constexpr float level = 0.5F;
    static float duration(std::int64_t id);
};

// Writes the stand-in models and a vocabulary of the symbols "həlowrd" with blank and punctuation into
// `variantFolder`.
void writeVarnelVariant(const std::filesystem::path &variantFolder);

// Sizes of the random-weight copies, position- and frame-wise layers standing in for the attention,
// convolutions and recurrences of the real models:
// - text model: a `tableSize` × `bertWidth` embedding, `bertLayers` feed-forward blocks (`bertWidth` →
//   `bertHidden` → `bertWidth`, layer-normed), a projection to 512, `encoderLayers` layers of 512 and
//   `durationLayers` layers of 512 → 4 × 512 → 512; heads to 224 ("d"), 512 ("asr_tok") and one duration,
//   held at `framesPerToken` frames for every token;
// - acoustic model: per frame the 224 + 512 features → `decoderWidth` → … (`decoderLayers`), widened to
//   `subFrames` sub-frames of `vocoderWidth`, `vocoderLayers` layers of that width and 600 / `subFrames`
//   samples per sub-frame, plus the noise at a small gain.
struct VarnelRealSize {
    static constexpr std::int64_t framesPerToken = 3;
    static constexpr std::int64_t bertWidth = 768;
    static constexpr std::int64_t bertHidden = 2048;
    static constexpr std::int64_t bertLayers = 12;
    static constexpr std::int64_t encoderLayers = 3;
    static constexpr std::int64_t durationLayers = 3;
    static constexpr std::int64_t decoderWidth = 1536;
    static constexpr std::int64_t decoderLayers = 4;
    static constexpr std::int64_t subFrames = 8;
    static constexpr std::int64_t vocoderWidth = 768;
    static constexpr std::int64_t vocoderLayers = 4;
};

// Dense FLOPs of the random-weight models: the text model's per token, the acoustic model's per frame.
struct VarnelRealSizeFlops {
    double textPerToken = 0;
    double acousticPerFrame = 0;
};

// Writes the random-weight models and the vocabulary into `variantFolder`.
VarnelRealSizeFlops writeVarnelRealSizeVariant(const std::filesystem::path &variantFolder);

} // namespace sonvale::ttsstandins
