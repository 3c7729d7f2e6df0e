#pragma once

#include <cstdint>
#include <string_view>

// The fixed numbers of Chatterbox Nano, the English member of the Chatterbox family.
namespace sonvale::ChatterboxNanoConstants {

inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t samplesPerMelFrame = 480;
// Rows of the prefill input: conditioning, text and the start token.
inline constexpr std::int64_t prefillLength = 512;
// Positions of the decode model's attention cache.
inline constexpr std::int64_t maxContext = 1536;
inline constexpr std::int64_t hiddenSize = 768;
inline constexpr std::int64_t layerCount = 12;
inline constexpr std::int64_t kvHeads = 12;
inline constexpr std::int64_t headDim = 64;
// Rows the text embedding table must have at least.
inline constexpr std::int64_t textVocabSize = 50276;
inline constexpr std::int64_t startSpeechToken = 6561;
inline constexpr std::int64_t stopSpeechToken = 6562;
// Tokens 0 to 6560 are speech.
inline constexpr std::int64_t speechVocabSize = 6561;
// Scores per decode step, and rows the speech embedding table must have at least.
inline constexpr std::int64_t outputVocabSize = 6563;
// Speech token appended, silenceTokenCount times, after the generated speech.
inline constexpr std::int64_t silenceToken = 4299;
inline constexpr std::int64_t silenceTokenCount = 3;
// Token and mel lengths of the standard flow and vocoder models.
inline constexpr std::int64_t flowTokenBucket = 500;
inline constexpr std::int64_t melFrameBucket = 1000;
inline constexpr std::int64_t hiftHarmonics = 9;

// Standard sampling settings.
inline constexpr float temperature = 0.8F;
inline constexpr std::int64_t topK = 1000;
inline constexpr float topP = 0.95F;
inline constexpr float repetitionPenalty = 1.2F;
inline constexpr std::int64_t maxNewTokens = 1000;

inline constexpr std::string_view defaultVoice = "default";

} // namespace sonvale::ChatterboxNanoConstants
