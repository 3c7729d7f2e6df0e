#pragma once

#include <set>
#include <string>
#include <string_view>

namespace sonvale::ChatterboxConstants {

inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerMelFrame = 480;
inline constexpr int prefillLength = 256;
inline constexpr int maxContext = 1024;
inline constexpr int hiddenSize = 1024;
inline constexpr int layerCount = 30;
inline constexpr int kvHeads = 16;
inline constexpr int headDim = 64;
// Rows of the built-in voice's conditioning; synthesis uses the loaded voice's own row count.
inline constexpr int condLength = 34;
inline constexpr int textVocabSize = 2454;
inline constexpr int startTextToken = 255;
inline constexpr int stopTextToken = 0;
inline constexpr int startSpeechToken = 6561;
inline constexpr int stopSpeechToken = 6562;
inline constexpr int speechVocabSize = 6561;
inline constexpr int outputVocabSize = 8194;
inline constexpr int flowTokenBucket = 500;
inline constexpr int melFrameBucket = 1000;
inline constexpr int hiftHarmonics = 9;

// Recommended sampling settings; callers pass them explicitly.
inline constexpr float cfgWeight = 0.5F;
inline constexpr float temperature = 0.8F;
inline constexpr float repetitionPenalty = 2.0F;
inline constexpr float minP = 0.05F;
inline constexpr float topP = 1.0F; // 1 turns top-p off
inline constexpr int maxNewTokens = 1000;
// The strongest repetition penalty taken, by this engine and Nano. Speech repeats its tokens; far above
// the recommended 2 every token once drawn is all but banned and the generation never ends.
inline constexpr float maxRepetitionPenalty = 10.0F;

inline constexpr std::string_view defaultLanguage = "en";
inline constexpr std::string_view defaultVoice = "default";

// The eighteen language codes the engine speaks.
const std::set<std::string> &supportedLanguages();
// Codes the model knows but this engine refuses: they need language-specific text preprocessing.
const std::set<std::string> &unsupportedLanguages();
// Whether the code, in any letter case ("EN", "En", "en"), names a supported language.
bool isSupported(std::string_view language);

} // namespace sonvale::ChatterboxConstants
