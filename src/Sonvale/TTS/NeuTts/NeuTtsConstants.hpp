#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The fixed numbers and choices of the NeuTTS engine.
namespace sonvale::NeuTtsConstants {

inline constexpr std::int64_t sampleRate = 24000;
// Audio samples per codec code: 50 codes a second.
inline constexpr std::int64_t hopLength = 480;
// Codec codes and speech tokens: codes are 0 to 65535.
inline constexpr std::int64_t codebookSize = 65536;
// The prefill window: the most prompt ids a synthesis accepts.
inline constexpr std::int64_t prefillLength = 768;
// Positions of the decode model's context; generation stops before position maxContext - 1.
inline constexpr std::int64_t maxContext = 2048;
// The most codes one codec call decodes (40 s).
inline constexpr std::int64_t maxCodecCodes = 2000;

// Recommended sampling settings.
inline constexpr float temperature = 1.0F;
inline constexpr std::int64_t topK = 50;
// Tokens generated before the end-of-speech token may be chosen.
inline constexpr std::int64_t minNewTokens = 50;

// In this order: the order of error messages and of speaker-file downloads. Names compare exactly.
inline constexpr std::array<std::string_view, 4> speakers{"emily", "paul", "sophie", "steven"};
inline constexpr std::array<std::string_view, 7> emotions{"angry",   "disgusted", "fearful",  "happy",
                                                          "neutral", "sad",       "surprised"};
inline constexpr std::string_view defaultSpeaker = "emily";
// No emotion tag in the prompt.
inline constexpr std::string_view defaultEmotion = "neutral";

// The language model's key/value caches: one tensor per layer and kind of kvHeads × maxContext × headDim.
inline constexpr std::int64_t layerCount = 28;
inline constexpr std::int64_t kvHeads = 4;
inline constexpr std::int64_t headDim = 128;
inline constexpr std::int64_t layerCacheElements = kvHeads * maxContext * headDim;

} // namespace sonvale::NeuTtsConstants
