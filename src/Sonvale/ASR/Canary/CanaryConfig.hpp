#pragma once

#include <array>
#include <cstdint>

// Fixed sizes, ids and the default prompt of the Canary models.
namespace sonvale::CanaryConfig {

inline constexpr int sampleRate = 16000;
inline constexpr int maxSamples = 240000; // one 15 s window
inline constexpr double chunkOverlapSeconds = 3.0;
inline constexpr int chunkOverlapSamples = 48000;
inline constexpr int melDim = 128;
inline constexpr int melFrames = 1501;
inline constexpr int encoderHidden = 1024;
inline constexpr int encoderFrames = 188;
inline constexpr int maxDecoderSteps = 128;        // decoder input length when the decoder declares none
inline constexpr int maxDecoderInputLength = 4096; // a longer declared decoder input is refused
inline constexpr int vocabSize = 16384;
inline constexpr int eosId = 3;
inline constexpr int padId = 2;
inline constexpr int bosId = 4;
// English transcription with punctuation and capitals.
inline constexpr std::array<std::int32_t, 10> promptEnTranscribePnc{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};

} // namespace sonvale::CanaryConfig
