// What happens to the candidates that passed their comparison: overlapping claims are arbitrated, the
// accepted replacements written into the words, and the evidence of every candidate kept.
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.hpp"

#include <algorithm>
#include <cmath>

namespace sonvale {
namespace {

using Range = VocabularyRescorer::Range;

// Turns NaN and infinities into none, so recorded evidence carries only finite scores. It also
// keeps the defaulted equality of CandidateEvidence usable, since a NaN never equals itself.
std::optional<float> finite(const std::optional<float> &value) {
    return value && std::isfinite(*value) ? value : std::nullopt;
}

std::optional<double> finite(double value) {
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Indices 3, 4, 5 give [3, 6). An empty list, a gap or a wrong order gives [0, 0), which
// Range::empty() reports and baseTextRange takes as having no place in the text.
Range consecutiveWordRange(const std::vector<int> &indices) {
    if (indices.empty())
        return {0, 0};
    for (std::size_t i = 1; i < indices.size(); ++i)
        if (indices[i] != indices[i - 1] + 1)
            return {0, 0};
    return {indices.front(), indices.back() + 1};
}

// Spans from the first word's first byte to the last word's end, so the separators between the
// words are included. One word without an aligned position is enough to give none.
std::optional<Range> baseTextRange(const VocabularyRescorer::CandidateEvidenceCollector &collector, Range words,
                                   const std::string &phrase) {
    if (words.empty() || words.lower < 0 ||
        words.upper > static_cast<std::int64_t>(collector.baseWordUTF8Ranges.size()))
        return std::nullopt;
    for (std::int64_t w = words.lower; w < words.upper; ++w)
        if (!collector.baseWordUTF8Ranges[static_cast<std::size_t>(w)])
            return std::nullopt;
    const Range bytes{collector.baseWordUTF8Ranges[static_cast<std::size_t>(words.lower)]->lower,
                      collector.baseWordUTF8Ranges[static_cast<std::size_t>(words.upper - 1)]->upper};
    // The slice must still read like the phrase once case and punctuation are normalized away.
    // This catches word indices that do not fit the collector's base text, for which a wrong byte
    // range would be worse than none.
    const auto text = VocabularyRescorer::substring(collector.baseText, bytes);
    if (!text ||
        VocabularyRescorer::normalizeForSimilarity(*text) != VocabularyRescorer::normalizeForSimilarity(phrase))
        return std::nullopt;
    return bytes;
}

// Nearest multiple of 0.05: 0.88 and 0.91 both land in bucket 18, 0.93 in bucket 19. Comparing
// buckets instead of testing for a small difference keeps the ordering transitive, which the sort
// requires.
float similarityBucket(float similarity) {
    return std::round(similarity / 0.05F);
}

} // namespace

// Appends one entry per evaluated candidate, whether it won or not. The returned id travels in
// PendingReplacement so that finalizeReplacements can later settle the outcome; without a
// collector there is no id and nothing is recorded.
std::optional<int> VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate &candidate,
                                                               const CTCMatchResult &result,
                                                               CandidateEvidenceCollector *candidateEvidence) {
    if (candidateEvidence == nullptr)
        return std::nullopt;
    // Taken before the push, so the id equals the entry's position in the list.
    const int id = static_cast<int>(candidateEvidence->candidates.size());
    const Range words = consecutiveWordRange(candidate.spanIndices);
    const auto vocabularyScore = finite(result.rawVocabularyCTCScore);
    const auto originalScore = finite(result.rawOriginalCTCScore);
    const auto boost = finite(result.effectiveBoost);
    const bool passed = result.comparisonWasPerformed && result.shouldReplace;
    // For a passed candidate, applied is only provisional: arbitration may still drop it, and
    // reconcileLegacyOutcomes then changes it to supersededByOverlap.
    const LegacyApplicationOutcome outcome = !result.comparisonWasPerformed
                                                 ? LegacyApplicationOutcome::unavailableEvidence
                                             : passed ? LegacyApplicationOutcome::applied
                                                      : LegacyApplicationOutcome::rejectedByComparison;
    // The detailed reason is kept only when all three numbers are finite; otherwise its text could
    // quote a score that the entry itself reports as none.
    const std::string reason = vocabularyScore && originalScore && boost
                                   ? result.reason
                                   : nonNumericComparisonReason(result.reason, result.comparisonWasPerformed, passed);
    // The values are matched to the fields of CandidateEvidence by position, so a change in the
    // order of that struct must be repeated here.
    candidateEvidence->candidates.push_back(
        {id, candidate.origin, candidate.originalPhrase, candidate.vocabTerm, candidate.matchedAlias,
         candidate.similarity, vocabularyScore, originalScore, boost, words, candidate.tokenRange,
         baseTextRange(*candidateEvidence, words, candidate.originalPhrase), finite(candidate.spanStartTime),
         finite(candidate.spanEndTime), passed, outcome, reason});
    return id;
}

// A reason counts as numeric when it contains " > " or " <= " with the spaces. Any other text
// passes through unchanged, so the wording of the comparison reasons matters to this test.
std::string VocabularyRescorer::nonNumericComparisonReason(const std::string &legacyReason, bool comparisonWasPerformed,
                                                           bool comparisonPassed) {
    if (legacyReason.find(" > ") == std::string::npos && legacyReason.find(" <= ") == std::string::npos)
        return legacyReason;
    if (!comparisonWasPerformed)
        return "CTC comparison unavailable: required finite score evidence was missing";
    return std::string("CTC comparison ") + (comparisonPassed ? "passed" : "rejected") +
           ": one or more finite diagnostic scores were unavailable";
}

// Greedy choice: candidates are ranked, then each is accepted if none of its words is already
// taken. With similarities 0.88 for one word and 0.91 for two overlapping words, both fall in
// bucket 18, so the shorter span goes first and wins. The result is in rank order, not transcript
// order.
std::vector<VocabularyRescorer::PendingReplacement>
VocabularyRescorer::arbitratePendingReplacements(const std::vector<PendingReplacement> &pending,
                                                 const std::set<int> &occupiedIndices) {
    std::vector<PendingReplacement> ordered = pending;
    // Stable, so candidates equal in bucket, span length and similarity keep the order in which
    // the pass found them.
    std::stable_sort(ordered.begin(), ordered.end(), [](const PendingReplacement &a, const PendingReplacement &b) {
        const float bucketA = similarityBucket(a.similarity), bucketB = similarityBucket(b.similarity);
        if (bucketA != bucketB)
            return bucketA > bucketB;
        if (a.candidate.spanLength != b.candidate.spanLength)
            return a.candidate.spanLength < b.candidate.spanLength;
        return a.similarity > b.similarity;
    });
    // A working copy: the caller's set grows only when finalizeReplacements actually writes a
    // replacement.
    std::set<int> occupied = occupiedIndices;
    std::vector<PendingReplacement> accepted;
    for (auto &replacement : ordered) {
        const auto &indices = replacement.candidate.spanIndices;
        if (std::any_of(indices.begin(), indices.end(), [&](int index) { return occupied.count(index) > 0; }))
            continue;
        occupied.insert(indices.begin(), indices.end());
        accepted.push_back(std::move(replacement));
    }
    return accepted;
}

// Updates the caller's words, index set and replacement list in place. Indices already in the set
// block new candidates, and replacements already in the list are reported along with the new ones.
VocabularyRescorer::RescoreOutput
VocabularyRescorer::finalizeReplacements(const std::vector<PendingReplacement> &pendingReplacements,
                                         std::vector<ModifiedWord> &modifiedWords, std::set<int> &replacedIndices,
                                         std::vector<RescoringResult> &replacements,
                                         CandidateEvidenceCollector *candidateEvidence) const {
    std::set<int> applied;
    for (const auto &accepted : arbitratePendingReplacements(pendingReplacements, replacedIndices)) {
        const auto &indices = accepted.candidate.spanIndices;
        // The whole span is checked before any word is touched, so a replacement is never half
        // written.
        const bool inRange = std::all_of(indices.begin(), indices.end(), [&](int index) {
            return index >= 0 && index < static_cast<int>(modifiedWords.size());
        });
        if (!indices.empty() && inRange) {
            // The first word takes the whole replacement and the rest are blanked, not erased,
            // because the other accepted candidates still address words by their original index.
            // For span 2, 3, word 2 holds the term and word 3 becomes empty.
            modifiedWords[static_cast<std::size_t>(indices.front())].word = accepted.result.replacement;
            for (std::size_t i = 1; i < indices.size(); ++i)
                modifiedWords[static_cast<std::size_t>(indices[i])].word.clear();
            replacedIndices.insert(indices.begin(), indices.end());
            replacements.push_back({accepted.candidate.originalPhrase, accepted.result.originalScore,
                                    accepted.result.replacement, accepted.result.boostedVocabScore, true,
                                    accepted.result.reason});
        }
        if (accepted.candidateID)
            applied.insert(*accepted.candidateID);
    }
    if (candidateEvidence != nullptr)
        reconcileLegacyOutcomes(candidateEvidence->candidates, applied);

    RescoreOutput output;
    // Blanked words are skipped, so they leave no double spaces. The text is joined with single
    // spaces, whatever spacing the transcript had.
    for (const auto &word : modifiedWords)
        if (!word.word.empty())
            output.text += (output.text.empty() ? "" : " ") + word.word;
    output.replacements = replacements;
    // Follows the list of replacements, not a comparison of texts, so a replacement identical to
    // the original still counts as a modification.
    output.wasModified = !replacements.empty();
    if (debugMode_)
        logger_.debug("Final text: '" + output.text + "' after " + std::to_string(replacements.size()) +
                      " replacement(s)\n----------------------------------------");
    return output;
}

// Must run after arbitration has finished, when the set of ids is complete. If 0 and 2 passed and
// only 2 is in the set, 0 becomes supersededByOverlap; candidates that did not pass keep the
// outcome they were recorded with.
void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence> &candidates,
                                                 const std::set<int> &appliedCandidateIDs) {
    for (auto &candidate : candidates)
        if (candidate.comparisonPassed)
            candidate.legacyOutcome = appliedCandidateIDs.count(candidate.candidateID)
                                          ? LegacyApplicationOutcome::applied
                                          : LegacyApplicationOutcome::supersededByOverlap;
}

} // namespace sonvale
