/*
 * Prepares a vocabulary once, at construction, then rescores transcripts against it. Construction
 * fills in missing CTC token ids, and the resulting vocabulary feeds the rescorer, the
 * size-dependent settings and each later spotting call. A rescore runs the spotter over the audio,
 * groups the token timings into words, and passes the words with the spotter's log probabilities
 * to the rescorer. Exceptions from either stage are logged and end as an empty result.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"
#include "platform/core/Error.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <set>

namespace sonvale {
namespace {

namespace fs = std::filesystem;

// An empty id list counts as missing, the same rule tokenizingMissingCtcTokens follows.
bool lacksCtcTokens(const CustomVocabularyTerm &term) {
    return !term.ctcTokenIds() || term.ctcTokenIds()->empty();
}

// The spotter's blank class is the CTC vocabulary's entry count: without entries it would be class 0.
int blankIdOf(const CtcModels &models) {
    if (models.vocabulary().empty())
        throw ASRError::processingFailed("CTC vocabulary is empty; the keyword spotter has no blank class");
    return static_cast<int>(models.vocabulary().size());
}

} // namespace

// Members are initialized in declaration order, and that order matters: the logger is handed to
// the tokenizing step, whose vocabulary is then read by the rescorer and by the size settings. The
// term count is thus taken after terms without tokens have been dropped: 10 given terms of which 2
// yield no ids select the settings for 8.
VocabularyBoostingSession::VocabularyBoostingSession(const CustomVocabularyContext &vocabulary,
                                                     const CtcModels &ctcModels,
                                                     const std::optional<VocabularyRescorer::Config> &config,
                                                     const std::optional<fs::path> &ctcModelDirectory)
    : logger_("VocabBoosting"),
      vocabulary_(tokenizedVocabulary(
          vocabulary, ctcModelDirectory.value_or(CtcModels::defaultCacheDirectory(ctcModels.variant())), logger_)),
      spotter_(ctcModels, blankIdOf(ctcModels)),
      rescorer_(VocabularyRescorer::create(
          spotter_, vocabulary_, config.value_or(VocabularyRescorer::Config::defaultConfig()),
          ctcModelDirectory.value_or(CtcModels::defaultCacheDirectory(ctcModels.variant())))),
      vocabSizeConfig_(ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(vocabulary_.terms.size()))) {}

CustomVocabularyContext VocabularyBoostingSession::tokenizedVocabulary(const CustomVocabularyContext &vocabulary,
                                                                       const fs::path &directory,
                                                                       const AppLogger &logger) {
    CustomVocabularyContext inUse = vocabulary;
    // The tokenizer is loaded here only when some term needs it; a vocabulary whose terms all
    // carry ids passes through unchanged.
    if (std::any_of(vocabulary.terms.begin(), vocabulary.terms.end(), lacksCtcTokens)) {
        const CtcTokenizer tokenizer = CtcTokenizer::load(directory);
        auto result =
            vocabulary.tokenizingMissingCtcTokens([&](const std::string &text) { return tokenizer.encode(text); });
        logger.info("Tokenized " + std::to_string(result.tokenized) + " vocabulary term(s) with the CTC tokenizer");
        for (const auto &dropped : result.dropped)
            logger.warning("Vocabulary term '" + dropped + "' produced no CTC tokens; dropped");
        inUse = std::move(result.context);
    }
    if (inUse.terms.empty())
        logger.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
    return inUse;
}

const VocabularyRescorer::Config &VocabularyBoostingSession::itnDefaultConfig() {
    namespace constants = ContextBiasingConstants;
    static const VocabularyRescorer::Config config(true, 3, constants::defaultShortTermCbwTaperPivot(),
                                                   constants::defaultShortTermCbwTaperExponent(), 0.3F, 0.5F,
                                                   constants::defaultSpotterRescueEnabled());
    return config;
}

std::optional<VocabularyRescorer::RescoreOutput>
VocabularyBoostingSession::rescore(const std::string &text, const std::vector<TokenTiming> &tokenTimings,
                                   const std::vector<float> &audioSamples,
                                   const platform::CancellationToken &cancellation) const {
    if (tokenTimings.empty() || audioSamples.empty())
        return std::nullopt;
    CtcKeywordSpotter::SpotKeywordsResult spotted;
    // A spotter failure ends the call here, before any rescoring starts, because the passes below
    // need its log probabilities.
    try {
        spotted = spotter_.spotKeywordsWithLogProbs(audioSamples, vocabulary_, std::nullopt, cancellation);
    } catch (...) {
        logger_.warning("Vocabulary rescoring failed: " + platform::describe(std::current_exception()));
        return std::nullopt;
    }
    if (spotted.logProbs.empty()) {
        logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    try {
        const auto words = VocabularyRescorer::buildWordTimings(tokenTimings);
        // The stricter of the two thresholds wins: a vocabulary value of 0.52 against a size-based
        // 0.6 gives 0.6, and against 0.5 it stays 0.52.
        const float minSimilarity = std::max(vocabulary_.minSimilarity, vocabSizeConfig_.minSimilarity);
        VocabularyRescorer::RescoreOutput output =
            rescorer_.rescoreWithSelectedPass(text, words, spotted.logProbs, spotted.frameDuration,
                                              vocabSizeConfig_.cbw, marginSeconds, minSimilarity, nullptr);
        // Collected before the branch because both results below carry the detected terms.
        std::vector<std::string> detected = detectedTermTexts(spotted.detections);
        if (output.wasModified) {
            logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) +
                         " replacement(s)");
            for (const auto &replacement : output.replacements)
                if (replacement.shouldReplace)
                    logger_.debug("  '" + replacement.originalWord + "' \u2192 '" +
                                  replacement.replacementWord.value_or("") + "'");
            output.detectedTerms = std::move(detected);
            return output;
        }
        // Terms were heard but nothing was replaced: the caller gets its own text back, marked
        // unmodified, so that the detections are not lost. With no detections either, control
        // falls through to the empty result.
        if (!detected.empty())
            return VocabularyRescorer::RescoreOutput{text, output.replacements, false, std::move(detected)};
    } catch (...) {
        // The passes themselves do not fail; an allocation failure must still not escape.
        logger_.warning("Vocabulary rescoring failed: " + platform::describe(std::current_exception()));
    }
    return std::nullopt;
}

std::vector<std::string>
VocabularyBoostingSession::detectedTermTexts(const std::vector<CtcKeywordSpotter::KeywordDetection> &detections) {
    // Pointers are sorted instead of the detections, which leaves the const input alone and avoids
    // copying terms.
    std::vector<const CtcKeywordSpotter::KeywordDetection *> ordered;
    for (const auto &detection : detections)
        ordered.push_back(&detection);
    // The sort is stable, so detections with equal start times keep their input order and the
    // first of them decides the spelling.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto *a, const auto *b) { return a->startTime < b->startTime; });
    std::vector<std::string> texts;
    std::set<std::string> seen;
    // The insert reports whether the key was new. Detections of "Nova" at 2.0 s and "NOVA" at 1.0
    // s give only "NOVA", because the earlier one claims the shared lower-cased key.
    for (const auto *detection : ordered)
        if (seen.insert(detection->term.textLowercased()).second)
            texts.push_back(detection->term.text());
    return texts;
}

} // namespace sonvale
