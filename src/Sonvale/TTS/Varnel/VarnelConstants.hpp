#pragma once

#include <cstdint>

namespace sonvale::VarnelConstants {

inline constexpr int sampleRate = 24000;
// Audio samples the acoustic model renders per frame (25 ms).
inline constexpr std::int64_t samplesPerFrame = 600;
// Most frames one chunk may have: 100 seconds of audio.
inline constexpr std::int64_t maxFrames = 4000;
// Most phoneme symbols (Unicode scalars) in one chunk; with the two pad ids that is 512 token ids.
inline constexpr int maxPhonemeLength = 510;
inline constexpr std::int64_t minTokenCount = 3;
inline constexpr std::int64_t maxTokenCount = maxPhonemeLength + 2;
// Channels of the prosody features "d" and of the text features "asr_tok".
inline constexpr std::int64_t prosodyChannels = 224;
inline constexpr std::int64_t textChannels = 512;
inline constexpr float defaultSpeed = 1.0F;

} // namespace sonvale::VarnelConstants
