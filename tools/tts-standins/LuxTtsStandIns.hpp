#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A LuxTTS repository as the model hub serves it ("gpu/…", "ane/…", "vocoder/…", "tokens.txt",
// "config.json"), with the feature names and shapes the engine reads.
//
// The stand-in models are chosen so that what they say can be checked:
// - the text encoder embeds token id k as a row of 100 copies of k / 100;
// - the flow-matching decoder's velocity is `velocity` everywhere, so four anchored Euler steps from
//   noise n end at n + velocity (each step moves the state by (tNext − tCur) · velocity);
// - each vocoder plays, for every mel frame, `hop` samples of a tone of `tonePeriods` whole periods,
//   scaled by the frame's mean over its 100 channels and by `gain`, and falls silent for `pauseFrames`
//   frames (about 100 ms) from each frame whose mel channel `pauseChannel`, which carries that frame's
//   noise, is above `pauseThreshold`: some seeds plant a spurious pause, others do not.
namespace sonvale::ttsstandins {

struct LuxTtsDesign {
    static constexpr float velocity = 0.3F;
    static constexpr float gain = 0.05F;
    static constexpr std::int64_t hop = 512;
    static constexpr std::int64_t tonePeriods = 4;
    static constexpr float embeddingPerId = 0.01F;
    static constexpr std::int64_t pauseChannel = 0;
    // The vocoder's mel is 10 × (noise + velocity): noise above 3.3 crosses it, about once in 2,000 frames.
    static constexpr float pauseThreshold = 36.0F;
    static constexpr std::int64_t pauseFrames = 10;

    // Sample n (0 … 511) of the tone of every frame, before its frame's scale.
    static float tone(std::int64_t n);
    // The phoneme symbols of "tokens.txt" after the pad "_" (id 0), with ids 1, 2, …
    static std::vector<std::string> symbols();
};

// Sizes of the random-weight copies: the text encoder embeds 256 tokens and runs `encoderLayers`
// position-wise layers of width `width`; the decoder runs `decoderLayers` frame-wise layers of width
// `width` over the state and both conditions of 1024 frames; each vocoder lifts every frame through two
// layers of width `vocoderWidth` to 512 samples.
struct LuxTtsRealSize {
    static constexpr std::int64_t width = 512;
    static constexpr std::int64_t encoderLayers = 4;
    static constexpr std::int64_t decoderLayers = 8;
    static constexpr std::int64_t vocoderWidth = 1024;
};

// Dense FLOPs of one prediction of each real-size model.
struct LuxTtsRealSizeFlops {
    double textEncoder = 0;
    double fmDecoder = 0;
    double vocoder282 = 0;
    double vocoder555 = 0;
};

// Writes the stand-in repository below `root` (both variants).
void writeLuxTtsRepository(const std::filesystem::path &root);

// Writes random-weight models of the sizes above below `root` (both variants).
LuxTtsRealSizeFlops writeLuxTtsRealSizeRepository(const std::filesystem::path &root);

} // namespace sonvale::ttsstandins
