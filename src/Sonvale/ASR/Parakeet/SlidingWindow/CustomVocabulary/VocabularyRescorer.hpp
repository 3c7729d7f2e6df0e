#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcKeywordSpotter.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Sonvale/Shared/AppLogger.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonvale {

struct TokenTiming;

// Corrects a recognized transcript against a custom vocabulary: spans that read like a term are
// compared with the term on the CTC log-probabilities of the same audio, and replaced when the term,
// raised by a context-biasing weight, wins. A plain value, read only after construction.
class VocabularyRescorer {
public:
    // Half-open range of integers [lower, upper).
    struct Range {
        std::int64_t lower = 0;
        std::int64_t upper = 0;
        bool empty() const noexcept { return upper <= lower; }
        friend bool operator==(const Range &, const Range &) = default;
    };

    struct Config {
        Config(bool useAdaptiveThresholds, int referenceTokenCount, std::int64_t shortTermCbwTaperPivot,
               float shortTermCbwTaperExponent, float spotterRescueMinSimilarity,
               float spotterRescueMultiWordMinSimilarity, bool spotterRescueEnabled);

        // Made once per process, on first use, from the context-biasing defaults and the environment.
        static const Config &defaultConfig();

        // The context-biasing weight for a term of `tokenCount` tokens: tapered below the pivot (when
        // it is at least 2), growing with log2 beyond the reference count.
        float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;

        bool useAdaptiveThresholds;
        int referenceTokenCount;
        std::int64_t shortTermCbwTaperPivot;
        float shortTermCbwTaperExponent;
        float spotterRescueMinSimilarity;
        float spotterRescueMultiWordMinSimilarity;
        bool spotterRescueEnabled;
    };

    struct NormalizedForm {
        std::string normalized;
        int wordCount;
        std::optional<std::string> matchedAlias; // none for the canonical text
        friend bool operator==(const NormalizedForm &, const NormalizedForm &) = default;
    };

    struct RescoringResult {
        std::string originalWord;
        float originalScore;
        std::optional<std::string> replacementWord;
        std::optional<float> replacementScore;
        bool shouldReplace;
        std::string reason;
    };

    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;
        bool wasModified = false;
        std::vector<std::string> detectedTerms;
    };

    // One transcript word grouped from token timings, with the indices of its tokens when they are
    // consecutive.
    struct WordTiming {
        std::string word;
        double startTime;
        double endTime;
        std::optional<Range> tokenRange;
    };

    enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
    enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };

    struct CandidateEvidence {
        int candidateID;
        CandidateOrigin origin;
        std::string basePhrase;
        std::string canonicalTerm;
        std::optional<std::string> matchedAlias;
        float similarity;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        Range wordRange;
        std::optional<Range> tokenRange;
        std::optional<Range> baseTextUTF8Range;
        std::optional<double> startTime;
        std::optional<double> endTime;
        bool comparisonPassed;
        LegacyApplicationOutcome legacyOutcome;
        std::string reason;
        friend bool operator==(const CandidateEvidence &, const CandidateEvidence &) = default;
    };

    struct CandidateEvidenceOutput {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<CandidateEvidence> candidates;
        friend bool operator==(const CandidateEvidenceOutput &, const CandidateEvidenceOutput &) = default;
    };

    struct CandidateEvidenceCollector {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<std::optional<Range>> baseWordUTF8Ranges;
        std::vector<CandidateEvidence> candidates;
    };

    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity;
        int spanLength;
    };

    struct CTCMatchCandidate {
        CandidateOrigin origin;
        std::string originalPhrase;
        std::string vocabTerm;
        std::optional<std::string> matchedAlias;
        std::vector<int> vocabTokens;
        float similarity;
        int spanLength;
        std::vector<int> spanIndices;
        std::optional<Range> tokenRange;
        double spanStartTime;
        double spanEndTime;
    };

    struct CTCMatchResult {
        bool shouldReplace;
        bool comparisonWasPerformed;
        float originalScore;
        float boostedVocabScore;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        std::string replacement;
        std::string reason;
    };

    struct PendingReplacement {
        std::optional<int> candidateID;
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity;
    };

    // (word, start time, end time) of a pass's working copy of the transcript.
    struct ModifiedWord {
        std::string word;
        double startTime;
        double endTime;
    };

    VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                       std::optional<CtcTokenizer> ctcTokenizer, bool useBKTree = false,
                       std::optional<BKTree> bkTree = std::nullopt);

    // Loads the CTC tokenizer from `ctcModelDirectory` (default: the 110M CTC model's folder); its
    // errors are passed on and nothing is built.
    static VocabularyRescorer create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                     const std::optional<std::filesystem::path> &ctcModelDirectory = std::nullopt);

    // ---- Text utilities

    // One minus the edit distance of the lower-cased texts over the longer one's character count
    // (characters compared under canonical equivalence); 1 for two empty texts.
    static float stringSimilarity(std::string_view a, std::string_view b);
    // Lower-cased letters, marks, numbers, "'" and "-", single spaces for runs of blanks, tabs and line
    // feeds; everything else dropped.
    static std::string normalizeForSimilarity(std::string_view text);
    // The canonical term's form, then each alias's, without empty or repeated forms.
    static std::vector<NormalizedForm> normalizedForms(const std::string &canonicalTerm,
                                                       const std::vector<std::string> &aliases);
    // The slice at UTF-8 offsets [lower, upper), or none when out of range or not on character
    // boundaries.
    static std::optional<std::string> substring(std::string_view text, Range utf8Range);
    // Each word's byte range in the text when the words can be placed in exactly one way with only
    // non-alphanumeric characters between them; quotes and sentence punctuation trimmed.
    static std::vector<std::optional<Range>> alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                                                        const std::vector<std::string> &baseWords);
    // The replacement with its first character upper-cased when the original starts upper-case and the
    // replacement lower-case.
    std::string preserveCapitalization(std::string_view original, const std::string &replacement) const;
    std::set<std::string> buildVocabularyNormalizedSet() const;
    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm &term) const;

    // ---- Candidate matching

    std::vector<CandidateMatch> findCandidateTermsForWord(const std::string &normalizedWord,
                                                          const std::vector<std::string> &adjacentNormalized,
                                                          float minSimilarity,
                                                          std::optional<float> searchFloor = std::nullopt) const;

    // ---- Words and evaluation

    static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming> &tokenTimings);

    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate &candidate, const CtcKeywordSpotter::LogProbs &logProbs,
                                    double frameDuration, float cbw, double marginSeconds) const;

    // ---- Rescoring passes

    // Groups the token timings into words and runs the selected pass. With no timings or no frames the
    // transcript comes back unchanged; otherwise the text is rebuilt from the words.
    RescoreOutput ctcTokenRescore(const std::string &transcript, const std::vector<TokenTiming> &tokenTimings,
                                  const CtcKeywordSpotter::LogProbs &logProbs, double frameDuration, float cbw,
                                  double marginSeconds, float minSimilarity) const;
    // The same decisions, reporting every evaluated candidate with what became of it.
    CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string &transcript,
                                                       const std::vector<TokenTiming> &tokenTimings,
                                                       const CtcKeywordSpotter::LogProbs &logProbs,
                                                       double frameDuration, float cbw, double marginSeconds,
                                                       float minSimilarity) const;
    // The pass `useBKTree` selects.
    RescoreOutput rescoreWithSelectedPass(const std::string &transcript, const std::vector<WordTiming> &wordTimings,
                                          const CtcKeywordSpotter::LogProbs &logProbs, double frameDuration, float cbw,
                                          double marginSeconds, float minSimilarity,
                                          CandidateEvidenceCollector *candidateEvidence) const;
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string &transcript,
                                                       const std::vector<WordTiming> &wordTimings,
                                                       const CtcKeywordSpotter::LogProbs &logProbs,
                                                       double frameDuration, float cbw, double marginSeconds,
                                                       float minSimilarity,
                                                       CandidateEvidenceCollector *candidateEvidence) const;
    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string &transcript,
                                                       const std::vector<WordTiming> &wordTimings,
                                                       const CtcKeywordSpotter::LogProbs &logProbs,
                                                       double frameDuration, float cbw, double marginSeconds,
                                                       float minSimilarity,
                                                       CandidateEvidenceCollector *candidateEvidence) const;

    // The span's tokens when its words are consecutive and their token ranges adjoin.
    static std::optional<Range> tokenRange(const std::vector<int> &indices, const std::vector<WordTiming> &words);
    // A short one-word span against a much longer term needs 0.8.
    float checkLengthRatioRules(const std::string &normalizedWord, const std::string &vocabTerm,
                                float currentSimilarity, float minSimilarity) const;
    // Common English words never replaced alone (122), and those that make a span need 0.85 (83).
    static const std::set<std::string> &stopwords();
    static const std::set<std::string> &multiWordStopwords();

    // Spans found where the spotter hears a term, for vocabularies of at most 10 terms.
    void collectSpotterAnchoredCandidates(const std::vector<WordTiming> &wordTimings,
                                          const CtcKeywordSpotter::LogProbs &logProbs, double frameDuration, float cbw,
                                          double marginSeconds, const std::set<std::string> &vocabularyNormalizedSet,
                                          std::vector<PendingReplacement> &pendingReplacements,
                                          CandidateEvidenceCollector *candidateEvidence) const;
    // Consecutive words overlapping [start, end], or the nearest word within the fallback radius.
    static std::vector<int> wordIndices(const std::vector<WordTiming> &words, double start, double end,
                                        double fallbackRadius);
    // The word whose midpoint is nearest to `center` (the earliest among equals) and that distance.
    static std::optional<std::pair<int, double>> nearestWord(const std::vector<WordTiming> &words, double center);

    // ---- Evidence, arbitration and the final text

    static std::optional<int> recordCandidateEvidence(const CTCMatchCandidate &candidate, const CTCMatchResult &result,
                                                      CandidateEvidenceCollector *candidateEvidence);
    static std::string nonNumericComparisonReason(const std::string &legacyReason, bool comparisonWasPerformed,
                                                  bool comparisonPassed);
    static std::vector<PendingReplacement> arbitratePendingReplacements(const std::vector<PendingReplacement> &pending,
                                                                        const std::set<int> &occupiedIndices);
    RescoreOutput finalizeReplacements(const std::vector<PendingReplacement> &pendingReplacements,
                                       std::vector<ModifiedWord> &modifiedWords, std::set<int> &replacedIndices,
                                       std::vector<RescoringResult> &replacements,
                                       CandidateEvidenceCollector *candidateEvidence) const;
    static void reconcileLegacyOutcomes(std::vector<CandidateEvidence> &candidates,
                                        const std::set<int> &appliedCandidateIDs);

    const CtcKeywordSpotter &spotter() const noexcept { return spotter_; }
    const CustomVocabularyContext &vocabulary() const noexcept { return vocabulary_; }
    const std::optional<CtcTokenizer> &ctcTokenizer() const noexcept { return ctcTokenizer_; }
    const Config &config() const noexcept { return config_; }
    bool useBKTree() const noexcept { return useBKTree_; }
    const std::optional<BKTree> &bkTree() const noexcept { return bkTree_; }
    int bkTreeMaxDistance() const noexcept { return bkTreeMaxDistance_; }
    bool debugMode() const noexcept { return debugMode_; }
    const AppLogger &logger() const noexcept { return logger_; }

private:
    // What one pass call shares with the evaluation of its spans.
    struct PassContext {
        const std::vector<WordTiming> &words;
        const CtcKeywordSpotter::LogProbs &logProbs;
        double frameDuration;
        float cbw;
        double marginSeconds;
        std::vector<PendingReplacement> &pending;
        CandidateEvidenceCollector *evidence;
    };
    // Builds, evaluates and records one admitted span; a winning one joins the pending replacements.
    void evaluateSpan(const PassContext &pass, CandidateOrigin origin, const std::vector<int> &indices,
                      const CustomVocabularyTerm &term, const std::optional<std::string> &matchedAlias,
                      const std::vector<int> &tokens, float similarity) const;
    RescoreOutput finalizeFromTimings(const std::vector<WordTiming> &wordTimings,
                                      const std::vector<PendingReplacement> &pending,
                                      CandidateEvidenceCollector *candidateEvidence) const;

    AppLogger logger_;
    CtcKeywordSpotter spotter_;
    CustomVocabularyContext vocabulary_;
    std::optional<CtcTokenizer> ctcTokenizer_;
    bool debugMode_ = false;
    bool useBKTree_;
    std::optional<BKTree> bkTree_;
    int bkTreeMaxDistance_ = 3;
    Config config_;
};

// "wordCentric", "termCentricSingleWord", "termCentricMultiWord", "spotterRescue".
std::string rawValue(VocabularyRescorer::CandidateOrigin origin);
std::optional<VocabularyRescorer::CandidateOrigin> candidateOriginFromRawValue(std::string_view raw);
// "applied", "rejectedByComparison", "unavailableEvidence", "supersededByOverlap".
std::string rawValue(VocabularyRescorer::LegacyApplicationOutcome outcome);
std::optional<VocabularyRescorer::LegacyApplicationOutcome> legacyOutcomeFromRawValue(std::string_view raw);

} // namespace sonvale
