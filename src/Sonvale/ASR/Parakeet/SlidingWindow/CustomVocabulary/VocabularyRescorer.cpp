/*
 * Supplies the groundwork for vocabulary rescoring: the configuration with its length-dependent
 * weight, the construction of a rescorer together with its CTC tokenizer, and the grouping of
 * token timings into words. The words keep a link back to their token indices where the tokens are
 * contiguous, and callers build them before they start a rescoring pass. Candidate origins and
 * outcomes convert to and from fixed names through shared tables.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.hpp"

#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordBoundary.hpp"
#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace sonvale {
namespace {

using Origin = VocabularyRescorer::CandidateOrigin;
using Outcome = VocabularyRescorer::LegacyApplicationOutcome;

// One table serves both directions of the conversion, so a new enum value needs an entry here;
// without one it converts to an empty string.
constexpr std::array<std::pair<Origin, const char *>, 4> kOrigins{
    {{Origin::wordCentric, "wordCentric"},
     {Origin::termCentricSingleWord, "termCentricSingleWord"},
     {Origin::termCentricMultiWord, "termCentricMultiWord"},
     {Origin::spotterRescue, "spotterRescue"}}};
constexpr std::array<std::pair<Outcome, const char *>, 4> kOutcomes{
    {{Outcome::applied, "applied"},
     {Outcome::rejectedByComparison, "rejectedByComparison"},
     {Outcome::unavailableEvidence, "unavailableEvidence"},
     {Outcome::supersededByOverlap, "supersededByOverlap"}}};

bool isSpecialToken(const std::string &token) {
    return token.empty() || token == "<blank>" || token == "<pad>";
}

bool isSpaceOrTab(char32_t scalar) {
    return scalar == U' ' || scalar == U'\t';
}

} // namespace

VocabularyRescorer::Config::Config(bool useAdaptiveThresholds, int referenceTokenCount,
                                   std::int64_t shortTermCbwTaperPivot, float shortTermCbwTaperExponent,
                                   float spotterRescueMinSimilarity, float spotterRescueMultiWordMinSimilarity,
                                   bool spotterRescueEnabled)
    : useAdaptiveThresholds(useAdaptiveThresholds), referenceTokenCount(referenceTokenCount),
      shortTermCbwTaperPivot(shortTermCbwTaperPivot), shortTermCbwTaperExponent(shortTermCbwTaperExponent),
      spotterRescueMinSimilarity(spotterRescueMinSimilarity),
      spotterRescueMultiWordMinSimilarity(spotterRescueMultiWordMinSimilarity),
      spotterRescueEnabled(spotterRescueEnabled) {}

const VocabularyRescorer::Config &VocabularyRescorer::Config::defaultConfig() {
    namespace constants = ContextBiasingConstants;
    static const Config config(
        constants::defaultUseAdaptiveThresholds, constants::defaultReferenceTokenCount,
        constants::defaultShortTermCbwTaperPivot(), constants::defaultShortTermCbwTaperExponent(),
        constants::defaultSpotterRescueMinSimilarity(), constants::defaultSpotterRescueMultiWordMinSimilarity(),
        constants::defaultSpotterRescueEnabled());
    return config;
}

// Scales the base weight by token count. Below the pivot it is tapered: base 3, pivot 4, exponent
// 1 and 2 tokens give 3 * 0.5 = 1.5. Above the reference it grows logarithmically: base 3,
// reference 3 and 6 tokens give 3 * (1 + 0.3 * 1) = 3.9, provided the pivot is not above 6. The
// taper is tested first, so it wins where both ranges overlap.
float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, std::int64_t tokenCount) const {
    if (!useAdaptiveThresholds)
        return baseCbw;
    // A pivot below 2 switches the taper off. Inside it, a count of zero or less is treated as one
    // token, which keeps the base of the power positive.
    if (shortTermCbwTaperPivot >= 2 && tokenCount < shortTermCbwTaperPivot) {
        const float share =
            static_cast<float>(std::max<std::int64_t>(tokenCount, 1)) / static_cast<float>(shortTermCbwTaperPivot);
        return baseCbw * std::pow(share, shortTermCbwTaperExponent);
    }
    // A reference below one token would divide by zero and make every weight infinite.
    const int reference = std::max(referenceTokenCount, 1);
    if (tokenCount > reference)
        return baseCbw * (1.0F + 0.3F * std::log2(static_cast<float>(tokenCount) / static_cast<float>(reference)));
    return baseCbw;
}

VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                       std::optional<CtcTokenizer> ctcTokenizer, bool useBKTree,
                                       std::optional<BKTree> bkTree)
    : logger_("VocabularyRescorer"), spotter_(std::move(spotter)), vocabulary_(std::move(vocabulary)),
      ctcTokenizer_(std::move(ctcTokenizer)), useBKTree_(useBKTree), bkTree_(std::move(bkTree)),
      config_(std::move(config)) {}

VocabularyRescorer VocabularyRescorer::create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                              Config config,
                                              const std::optional<std::filesystem::path> &ctcModelDirectory) {
    // Without a directory the tokenizer's own default load is used; an exception from either load
    // leaves before a rescorer exists.
    CtcTokenizer tokenizer = ctcModelDirectory ? CtcTokenizer::load(*ctcModelDirectory) : CtcTokenizer::load();
    return VocabularyRescorer(std::move(spotter), std::move(vocabulary), std::move(config), std::move(tokenizer));
}

// Joins tokens in one pass: a boundary token or an empty buffer starts a word, and other tokens
// extend it. A word runs from the start time of its first token to the end time of its last kept
// one.
std::vector<VocabularyRescorer::WordTiming>
VocabularyRescorer::buildWordTimings(const std::vector<TokenTiming> &tokenTimings) {
    std::vector<WordTiming> words;
    std::string text;
    double start = 0.0, lastEnd = 0.0;
    std::int64_t firstIndex = 0, lastIndex = -1;
    bool consecutive = true, skippedSinceKept = false;
    // Must run before the next word's start and first index are stored, since it reads the current
    // ones. Text of only blanks and tabs yields no word.
    const auto close = [&] {
        if (text.empty())
            return;
        std::string trimmed = platform::text::trimmedScalars(text, isSpaceOrTab);
        if (!trimmed.empty())
            words.push_back({std::move(trimmed), start, lastEnd,
                             consecutive ? std::optional<Range>(Range{firstIndex, lastIndex + 1}) : std::nullopt});
        text.clear();
    };
    for (std::size_t i = 0; i < tokenTimings.size(); ++i) {
        const TokenTiming &token = tokenTimings[i];
        if (isSpecialToken(token.token)) {
            skippedSinceKept = true;
            continue;
        }
        const auto index = static_cast<std::int64_t>(i);
        // If a boundary token strips to nothing, the buffer stays empty, so the next kept token
        // starts the word and supplies its start time and first index.
        if (isWordBoundary(token.token) || text.empty()) {
            close();
            text = isWordBoundary(token.token) ? stripWordBoundaryPrefix(token.token) : token.token;
            start = token.startTime;
            firstIndex = index;
            consecutive = true;
        } else {
            text += token.token;
            // A word's index range must not cover a skipped token: kept tokens 0 and 2 around a
            // blank at 1 give a word with times but no range, while tokens 0 and 1 give the
            // half-open range [0, 2).
            if (skippedSinceKept)
                consecutive = false;
        }
        lastEnd = token.endTime;
        lastIndex = index;
        skippedSinceKept = false;
    }
    // No boundary token follows the last word, so it is closed here.
    close();
    return words;
}

std::string rawValue(VocabularyRescorer::CandidateOrigin origin) {
    for (const auto &[value, name] : kOrigins)
        if (value == origin)
            return name;
    return {};
}

// Matching is exact and case-sensitive; an unknown name gives nullopt instead of a default origin.
std::optional<VocabularyRescorer::CandidateOrigin> candidateOriginFromRawValue(std::string_view raw) {
    for (const auto &[value, name] : kOrigins)
        if (raw == name)
            return value;
    return std::nullopt;
}

std::string rawValue(VocabularyRescorer::LegacyApplicationOutcome outcome) {
    for (const auto &[value, name] : kOutcomes)
        if (value == outcome)
            return name;
    return {};
}

std::optional<VocabularyRescorer::LegacyApplicationOutcome> legacyOutcomeFromRawValue(std::string_view raw) {
    for (const auto &[value, name] : kOutcomes)
        if (raw == name)
            return value;
    return std::nullopt;
}

} // namespace sonvale
