#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Constants of the Cohere encoder-decoder recognizer: sizes, the front end's settings, the decoder's
// special tokens and the fourteen languages with the prompt each one starts the decoder with.
namespace sonvale::CohereAsrConfig {

inline constexpr int sampleRate = 16000;
inline constexpr float maxAudioSeconds = 35.0F;
inline constexpr int maxSamples = 560000;
inline constexpr float chunkOverlapSeconds = 5.0F;
inline constexpr float chunkHopSeconds = 30.0F;
inline constexpr int vocabSize = 16384;
inline constexpr int encoderHiddenSize = 1280;
inline constexpr int decoderHiddenSize = 1024;
inline constexpr int numEncoderLayers = 48;
inline constexpr int numDecoderLayers = 8;
inline constexpr int numDecoderHeads = 8;
inline constexpr int headDim = 128;
inline constexpr int maxSeqLen = 108; // decoder positions, prompt included
inline constexpr int numMelBins = 128;

namespace MelSpec {
inline constexpr int nFFT = 512;
inline constexpr int hopLength = 160;
inline constexpr int nMels = 128;
inline constexpr float fMin = 0.0F;
inline constexpr float fMax = 8000.0F;
inline constexpr float preemphasis = 0.97F;
} // namespace MelSpec

namespace SpecialTokens {
inline constexpr int unkToken = 0;
inline constexpr int noSpeechToken = 1;
inline constexpr int padToken = 2;
inline constexpr int eosToken = 3;
inline constexpr int startToken = 4;
inline constexpr int pnc = 5;
inline constexpr int startOfContext = 7;
inline constexpr int noitn = 9;
inline constexpr int notimestamp = 11;
inline constexpr int nodiarize = 13;
inline constexpr int emoUndefined = 16;
inline constexpr int wordBoundary = 13764;
} // namespace SpecialTokens

enum class Language {
    english,
    french,
    german,
    spanish,
    italian,
    portuguese,
    dutch,
    polish,
    greek,
    arabic,
    japanese,
    chinese,
    vietnamese,
    korean,
};

// Every language, in table order.
const std::array<Language, 14> &allLanguages();
// Exact, case-sensitive match of the two-letter code ("en"); nothing for any other text.
std::optional<Language> languageFromRawValue(std::string_view rawValue);
std::string_view rawValue(Language language);
std::string_view englishName(Language language);
int tokenId(Language language);
// The ten tokens the decoder is fed before it generates: word boundary, start of context, start,
// undefined emotion, the language token twice, punctuation, no normalisation, no timestamps, no
// diarization.
std::vector<int> promptSequence(Language language);

} // namespace sonvale::CohereAsrConfig
