#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sonvale {

// The shared numbers of custom-vocabulary boosting: keyword spotting, rescoring, vocabulary file
// defaults and the BK-tree. Five tuning values can be overridden through the process environment; they
// are read anew on each access.
namespace ContextBiasingConstants {

inline constexpr int wildcardTokenId = -1;
inline constexpr int defaultBlankId = 1024;
inline constexpr float defaultMinSpotterScore = -15.0F;
inline constexpr float defaultMinVocabCtcScore = -12.0F;
inline constexpr float ctcTemperature = 1.0F;
inline constexpr float blankBias = 0.0F;
inline constexpr float minSimilarityFloor = 0.5F;
inline constexpr float defaultMinSimilarity = 0.52F;
inline constexpr float defaultMinCombinedConfidence = 0.54F;
inline constexpr float lengthRatioThreshold = 0.75F;
inline constexpr float shortWordSimilarity = 0.8F;
inline constexpr float stopwordSpanSimilarity = 0.85F;
inline constexpr float defaultCbw = 3.0F;
inline constexpr float defaultAlpha = 0.5F;
inline constexpr double defaultMarginSeconds = 0.1;
inline constexpr int largeVocabThreshold = 10;
inline constexpr int extraLargeVocabThreshold = 100;
inline constexpr int baselineTokenCountForThreshold = 3;
inline constexpr float thresholdRelaxationPerToken = 1.0F;
inline constexpr int defaultReferenceTokenCount = 3;
inline constexpr bool defaultUseAdaptiveThresholds = true;
inline constexpr int shortWordMaxLength = 4;
inline constexpr bool useBkTree = false;
inline constexpr int bkTreeMaxDistance = 3;

// Similarity threshold and context-biasing weight chosen by vocabulary size.
struct VocabSizeConfig {
    float minSimilarity;
    float cbw;
};

// 0.6 above 100 terms, 0.55 above 10, else 0.5; the weight is 4.5 for every size.
VocabSizeConfig rescorerConfig(std::int64_t vocabSize);

// Environment readers: none when the variable is absent or its text does not qualify.
// The whole text as a decimal integer with an optional sign and at least one digit, within 64 bits.
std::optional<std::int64_t> envInt(const std::string &name);
// The whole text as a single-precision number in the C locale's form.
std::optional<float> envFloat(const std::string &name);
// "1", "true", "yes", "on" and "0", "false", "no", "off" in any letter case; nothing else.
std::optional<bool> envBool(const std::string &name);

// SONVA_CBW_TAPER_PIVOT, default 1.
std::int64_t defaultShortTermCbwTaperPivot();
// SONVA_CBW_TAPER_EXP, default 2.0.
float defaultShortTermCbwTaperExponent();
// SONVA_SPOTTER_MIN_SIM, default 0.0.
float defaultSpotterRescueMinSimilarity();
// SONVA_SPOTTER_MIN_SIM_MULTI, default 0.0.
float defaultSpotterRescueMultiWordMinSimilarity();
// SONVA_SPOTTER_RESCUE, default true.
bool defaultSpotterRescueEnabled();

} // namespace ContextBiasingConstants

} // namespace sonvale
