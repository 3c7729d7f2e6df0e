#pragma once

#include <cstdint>
#include <filesystem>

// The Corvane models of one variant as the model hub serves them: "encoder.mlmodelc" and the eight
// "synthesizer_f<frames>.mlmodelc", with the feature names, element types and shapes the engine feeds.
//
// The stand-ins are chosen so that what they say can be checked:
// - the encoder's log duration of a symbol is ln `frames(id)`, its prior means are `mean(id, c)` and its
//   log deviations 0;
// - a synthesizer plays channel 0 of its latent, each frame's value repeated for the 256 samples of the
//   frame (frames past the mask silent), so with a noise scale of 0 the audio is the expanded means of
//   channel 0, and every chunk lasts 256 samples times the sum of its symbols' frames.
namespace sonvale::ttsstandins {

struct CorvaneDesign {
    static constexpr std::int64_t symbolCount = 178;
    static constexpr std::int64_t encoderTokens = 512;
    static constexpr std::int64_t hop = 256;

    // 1 frame for the blank (id 0), else 1, 2 or 3 frames by the id.
    static std::int64_t frames(std::int32_t id);
    // Channel 0 steps between −0.4 and 0.4 by the id; the other channels hold small channel-wise levels.
    static float mean(std::int32_t id, std::int64_t channel);
};

// Writes the stand-in models of a variant with `channels` latent channels (192 micro, 128 nano) into
// `variantFolder`.
void writeCorvaneVariant(const std::filesystem::path &variantFolder, std::int64_t channels);

// Sizes of the random-weight copies, token- and frame-wise layers standing in for the real layers:
// - encoder: a 178 × `channels` embedding, `encoderLayers` feed-forward blocks (`channels` →
//   `encoderHidden` → `channels`, residual), and linear heads to the means, the log deviations and the log
//   durations (those held near ln 2 so every symbol takes about two frames);
// - synthesizer of bucket B: per frame `channels` → `decoderWidth`, `decoderLayers` layers of
//   `decoderWidth`, → 256 samples, tanh.
struct CorvaneRealSize {
    static constexpr std::int64_t encoderHidden = 768;
    static constexpr std::int64_t encoderLayers = 6;
    static constexpr std::int64_t decoderWidth = 1024;
    static constexpr std::int64_t decoderLayers = 4;
};

// The random-weight copies of a variant; returns the FLOPs per encoder call and per synthesizer frame.
struct CorvaneRealSizeFlops {
    double encoder = 0;
    double perFrame = 0;
};
CorvaneRealSizeFlops writeCorvaneRealSizeVariant(const std::filesystem::path &variantFolder, std::int64_t channels);

} // namespace sonvale::ttsstandins
