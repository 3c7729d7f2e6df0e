/*
 * Builds, checks and compares the sizes that a streaming diarizer runs with. The long constructor
 * clamps some of the lengths it is given, while the presets start from the header defaults and
 * assign fields directly, so validate() is the check that covers both routes. Sums and products
 * are formed in 64 bits and then either saturated or refused, because the arrays sized from them
 * are indexed with int. The functions at the end map a model variant to its preset and compare a
 * configuration with it.
 */
#include "Sonvale/Diarizer/Sortformer/SortformerConfig.hpp"

#include "Sonvale/Diarizer/Sortformer/SortformerError.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace sonvale {

namespace {

using Variant = ModelNames::Sortformer::Variant;

// Every array a configuration sizes (embeddings, scores, mel chunks) is indexed with int.
constexpr std::int64_t kLargestCount = std::numeric_limits<int>::max();

int saturated(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), kLargestCount));
}

// One speech frame plus the silence frames, for each speaker: 3 silence frames give (3 + 1) * 4 =
// 16. Widening comes before the + 1 so that the largest int cannot overflow.
std::int64_t smallestCache(int silenceFramesPerSpeaker) {
    return (static_cast<std::int64_t>(silenceFramesPerSpeaker) + 1) * SortformerConfig::numSpeakers;
}

// Fields not passed here keep the header defaults, such as a left context of 1 and a speaker cache
// of 188. Nothing is clamped on this path, so the arguments must already satisfy validate().
SortformerConfig preset(Variant variant, int chunkLen, int chunkRightContext, int fifoLen, int updatePeriod) {
    SortformerConfig config;
    config.modelVariant = variant;
    config.chunkLen = chunkLen;
    config.chunkRightContext = chunkRightContext;
    config.fifoLen = fifoLen;
    config.spkcacheUpdatePeriod = updatePeriod;
    return config;
}

[[noreturn]] void refuse(const std::string &field, const std::string &rule, std::int64_t value) {
    throw SortformerError::configurationError(field + " " + rule + " (got " + std::to_string(value) + ")");
}

void requireAtLeast(const char *field, std::int64_t value, std::int64_t minimum) {
    if (value < minimum)
        refuse(field, "must be at least " + std::to_string(minimum), value);
}

void requireFits(const char *field, std::int64_t count) {
    if (count > kLargestCount)
        refuse(field, "makes sizes overflow", count);
}

} // namespace

// Inside the initializers the bare names mean the parameters, so the cache minimum does not depend
// on the order in which members are set. Contexts, FIFO length and score settings are stored
// unchecked until validate().
SortformerConfig::SortformerConfig(std::optional<Variant> modelVariant,
                                   ModelNames::Sortformer::ModelPrecision precision, int chunkLen, int chunkLeftContext,
                                   int chunkRightContext, int fifoLen, int spkcacheLen, int spkcacheUpdatePeriod,
                                   float silenceThreshold, int spkcacheSilFramesPerSpk, float predScoreThreshold,
                                   float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                   float minPosScoresRate, bool debugMode)
    : modelVariant(modelVariant), precision(precision), chunkLen(std::max(chunkLen, 1)),
      chunkLeftContext(chunkLeftContext), chunkRightContext(chunkRightContext), fifoLen(fifoLen),
      spkcacheLen(saturated(std::max<std::int64_t>(spkcacheLen, smallestCache(spkcacheSilFramesPerSpk)))),
      spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk), debugMode(debugMode), silenceThreshold(silenceThreshold),
      predScoreThreshold(predScoreThreshold), scoresBoostLatest(scoresBoostLatest), strongBoostRate(strongBoostRate),
      weakBoostRate(weakBoostRate), minPosScoresRate(minPosScoresRate) {
    // The sum is taken in 64 bits so that a huge FIFO cannot wrap the upper bound.
    const std::int64_t upper = static_cast<std::int64_t>(fifoLen) + this->chunkLen;
    // With chunkLen 6 and a FIFO of 40 the period lands in 6 to 46: 100 becomes 46 and 2 becomes
    // 6. The outer max wins when a negative FIFO length pulls the upper bound below chunkLen.
    this->spkcacheUpdatePeriod =
        saturated(std::max<std::int64_t>(this->chunkLen, std::min<std::int64_t>(spkcacheUpdatePeriod, upper)));
}

// The chunk span is compared as a sum, so 6 + 1 + 7 and 6 + 2 + 6 both give 112 mel frames and
// match. Variant, precision and update period play no part.
bool SortformerConfig::isCompatible(const SortformerConfig &other) const {
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
}

void SortformerConfig::validate() const {
    requireAtLeast("chunkLen", chunkLen, 1);
    requireAtLeast("chunkLeftContext", chunkLeftContext, 0);
    requireAtLeast("chunkRightContext", chunkRightContext, 0);
    requireAtLeast("fifoLen", fifoLen, 0);
    requireAtLeast("spkcacheUpdatePeriod", spkcacheUpdatePeriod, 1);
    requireAtLeast("spkcacheSilFramesPerSpk", spkcacheSilFramesPerSpk, 0);
    requireAtLeast("spkcacheLen", spkcacheLen, smallestCache(spkcacheSilFramesPerSpk));
    // Written as a negated range test so that NaN, which compares false, is refused too.
    if (!(predScoreThreshold > 0.0f && predScoreThreshold < 1.0f))
        throw SortformerError::configurationError("predScoreThreshold must lie strictly between 0 and 1 (got " +
                                                  std::to_string(predScoreThreshold) + ")");
    // The lower bounds above have passed by now, so these sums cannot hide a negative part. The
    // defaults give 14 * 8 = 112 mel frames.
    const std::int64_t chunkFrames = static_cast<std::int64_t>(chunkLen) + chunkLeftContext + chunkRightContext;
    requireFits("chunkLen", chunkFrames * subsamplingFactor);
    requireFits("fifoLen", (static_cast<std::int64_t>(fifoLen) + chunkLen) * preEncoderDims);
    requireFits("spkcacheUpdatePeriod",
                (static_cast<std::int64_t>(spkcacheLen) + spkcacheUpdatePeriod) * preEncoderDims);
    requireFits("spkcacheLen", (static_cast<std::int64_t>(spkcacheLen) + spkcacheSilFramesPerSpk) * numSpeakers);
}

const SortformerConfig &SortformerConfig::defaultConfig() {
    return fastV2_1();
}

// A function-local static is initialised once even when threads race to the first call, and the
// reference stays valid until program exit.
const SortformerConfig &SortformerConfig::fastV2() {
    static const SortformerConfig config = preset(Variant::fastV2, 6, 7, 40, 31);
    return config;
}

const SortformerConfig &SortformerConfig::fastV2_1() {
    static const SortformerConfig config = preset(Variant::fastV2_1, 6, 7, 40, 31);
    return config;
}

const SortformerConfig &SortformerConfig::balancedV2() {
    static const SortformerConfig config = preset(Variant::balancedV2, 6, 7, 188, 144);
    return config;
}

const SortformerConfig &SortformerConfig::balancedV2_1() {
    static const SortformerConfig config = preset(Variant::balancedV2_1, 6, 7, 188, 144);
    return config;
}

const SortformerConfig &SortformerConfig::highContextV2() {
    static const SortformerConfig config = preset(Variant::highContextV2, 340, 40, 40, 340);
    return config;
}

const SortformerConfig &SortformerConfig::highContextV2_1() {
    static const SortformerConfig config = preset(Variant::highContextV2_1, 340, 40, 40, 340);
    return config;
}

const SortformerConfig &SortformerConfig::efficientV2_1() {
    static const SortformerConfig config = preset(Variant::efficientV2_1, 25, 7, 40, 31);
    return config;
}

namespace ModelNames::Sortformer {

const SortformerConfig &defaultConfiguration(Variant variant) {
    switch (variant) {
    case Variant::fastV2:
        return SortformerConfig::fastV2();
    case Variant::fastV2_1:
        return SortformerConfig::fastV2_1();
    case Variant::balancedV2:
        return SortformerConfig::balancedV2();
    case Variant::balancedV2_1:
        return SortformerConfig::balancedV2_1();
    case Variant::highContextV2:
        return SortformerConfig::highContextV2();
    case Variant::highContextV2_1:
        return SortformerConfig::highContextV2_1();
    case Variant::efficientV2_1:
        return SortformerConfig::efficientV2_1();
    }
    // Reached when the value matches no case, for instance an integer cast to the enum.
    return SortformerConfig::defaultConfig();
}

bool isCompatible(Variant variant, const SortformerConfig &config) {
    return config.isCompatible(defaultConfiguration(variant));
}

std::optional<std::string> bundle(const SortformerConfig &config) {
    if (!config.modelVariant)
        return std::nullopt;
    return fileName(*config.modelVariant, config.precision);
}

} // namespace ModelNames::Sortformer

} // namespace sonvale
