#pragma once

#include "Sonvale/TTS/Corvane/CorvaneVariant.hpp"

#include <array>

// The fixed numbers of the Corvane engine: the compiled models' shapes, the audio rate and the defaults of
// a ready-made manager.
namespace sonvale::CorvaneConstants {

// Frame lengths of the compiled synthesizer models, ascending.
inline constexpr std::array<int, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
inline constexpr int maxFrames = 2048;
inline constexpr int sampleRate = 24000;
// Output samples per frame.
inline constexpr int hopLength = 256;
// The encoder's fixed input length.
inline constexpr int encoderTokens = 512;
// Longest phoneme chunk, in user-perceived characters.
inline constexpr int maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = 0.667F;
inline constexpr float defaultSpeed = 1.0F;
// Fade at both edges of each chunk: 120 samples at 24 kHz.
inline constexpr double edgeFadeMs = 5.0;

// Latent channels of a variant's models.
constexpr int interChannels(CorvaneVariant variant) noexcept {
    return variant == CorvaneVariant::micro ? 192 : 128;
}

} // namespace sonvale::CorvaneConstants
