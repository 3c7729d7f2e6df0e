#pragma once

#include <array>
#include <cstdint>

// The fixed numbers of the LuxTTS engine: audio rates, the prompt mel, the compiled models' shapes, the
// solver, the loudness target and the limits of long-text continuation.
namespace sonvale::LuxTtsConstants {

inline constexpr int melSampleRate = 24000;
inline constexpr int outputSampleRate = 48000;
inline constexpr int nFFT = 1024;
// Prompt mel hop in 24 kHz samples; also the samples per frame of a continuation prompt.
inline constexpr int hopLength = 256;
inline constexpr int nMels = 100;
inline constexpr float logMelFloor = 1e-7F;
// Log-mel to model features; the vocoder input is multiplied back by 10.
inline constexpr float featScale = 0.1F;
// Text encoder input length, pad slot included.
inline constexpr int maxTokens = 256;
// Flow-matching decoder input length in frames.
inline constexpr int maxFrames = 1024;
inline constexpr int featDim = 100;
inline constexpr int numSteps = 4;
inline constexpr double tShift = 0.5;
inline constexpr float guidanceScale = 3.0F;
// Neutral speaking speed for callers; nothing applies it by itself.
inline constexpr float defaultSpeed = 1.0F;
// Quieter prompts are raised to this RMS and the output lowered back.
inline constexpr float targetRms = 0.1F;
inline constexpr double maxPromptSeconds = 5.0;
inline constexpr int maxPromptSamples = 120000;
// Vocoder frame lengths, smallest first.
inline constexpr std::array<int, 2> vocoderBuckets{282, 555};
// Output samples per generated frame.
inline constexpr int hop48k = 512;
// A seed for callers without one; nothing applies it by itself.
inline constexpr std::uint64_t defaultSeed = 42;
inline constexpr int continuationSpanTokens = 102;
inline constexpr int minimumSpanTokens = 8;
inline constexpr double maxPromptFramesPerToken = 12.0;
// The customary re-draw limit; the entry points take the limit as an argument.
inline constexpr int spuriousPauseRetries = 3;
inline constexpr float pauseFloorDb = -45.0F;
inline constexpr double pauseMinimumSeconds = 0.08;
inline constexpr std::uint64_t continuationSeedStride = 64;
inline constexpr int continuationSpanFrameBudget = 468;
inline constexpr double continuationCrossfadeSeconds = 0.03;

} // namespace sonvale::LuxTtsConstants
