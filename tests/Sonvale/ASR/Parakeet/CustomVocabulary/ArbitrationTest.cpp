/*
 * Settles competing vocabulary replacements and checks what is recorded about them, using
 * hand-built candidates and scores and a model-free spotter. The first test ranks pending
 * replacements by similarity and word indices alone. The second follows one sentence through the
 * whole path: candidates are recorded in a collector, which hands out ids, and pending
 * replacements carrying those ids go to finalizeReplacements, which rewrites the words and marks
 * the outcome in the collector's entries. Recording has to come first, because the id ties a
 * replacement to its evidence. The last test covers an empty pending list.
 */
#include "RescorerFixtures.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace sonvale {
namespace {

using Rescorer = VocabularyRescorer;
using Range = VocabularyRescorer::Range;
using Outcome = VocabularyRescorer::LegacyApplicationOutcome;

Rescorer::CTCMatchCandidate candidateFor(std::vector<int> indices, std::string phrase, std::string term,
                                         float similarity) {
    // The size is taken here because indices is moved from further down, after which its length
    // can't be relied on.
    const int span = static_cast<int>(indices.size());
    return {Rescorer::CandidateOrigin::termCentricSingleWord,
            std::move(phrase),
            std::move(term),
            std::nullopt,
            {1},
            similarity,
            span,
            std::move(indices),
            std::nullopt,
            0.5,
            1.0};
}

// Builds a result that won its comparison: with the defaults the boosted score -1.0 beats the
// original -2.0. The rejected, unavailable and infinite variants below are made by changing single
// fields afterwards.
Rescorer::CTCMatchResult passed(const std::string &replacement, float original = -2.0F, float boosted = -1.0F) {
    return {true,    true,           original,
            boosted, boosted - 1.0F, original,
            1.0F,    replacement,    "CTC-vs-CTC: 'x'=-1.00 > 'y'=-2.00"};
}

// The similarity goes in twice, into the candidate and into the pending entry itself, so the two
// agree whichever one the ranking reads.
Rescorer::PendingReplacement pending(std::vector<int> indices, float similarity, const std::string &replacement,
                                     std::optional<int> id = std::nullopt) {
    return {id, candidateFor(std::move(indices), "phrase", replacement, similarity), passed(replacement), similarity};
}

// Keeps the acceptance order, so comparing with a list checks the ranking as well as the choice.
std::vector<std::string> acceptedTerms(const std::vector<Rescorer::PendingReplacement> &accepted) {
    std::vector<std::string> terms;
    for (const auto &p : accepted)
        terms.push_back(p.candidate.vocabTerm);
    return terms;
}

TEST(ArbitrationTest, BucketsThenShorterSpansThenSimilarity) {
    // The bucket numbers fit similarity times 20, rounded: 0.93 gives 18.6 and bucket 19, while
    // 0.91 gives 18.2 and 0.90 gives 18, both bucket 18. Inside a bucket the span length decides
    // before the exact similarity, so 0.90 on one word beats 0.91 on two.
    const struct {
        const char *name;
        std::vector<Rescorer::PendingReplacement> pending;
        std::vector<std::string> accepted;
    } cases[] = {
        {"bucket 19 before bucket 18", {pending({2, 3}, 0.91F, "long"), pending({2}, 0.93F, "short")}, {"short"}},
        {"same bucket: shorter first", {pending({2, 3}, 0.91F, "long"), pending({2}, 0.90F, "short")}, {"short"}},
        {"same bucket and span: higher first",
         {pending({2}, 0.90F, "lower"), pending({2}, 0.91F, "higher")},
         {"higher"}},
        {"full tie keeps order", {pending({1}, 0.9F, "first"), pending({1}, 0.9F, "second")}, {"first"}},
        {"disjoint all accepted", {pending({0}, 0.6F, "a"), pending({1, 2}, 0.99F, "b")}, {"b", "a"}},
        {"occupied words are refused", {pending({4}, 0.99F, "taken")}, {}},
    };
    // Word 4 counts as already occupied, which touches just the last case, since the others use
    // words 0 to 2 and 3. In the disjoint case b comes out before a because 0.99 ranks above 0.6.
    for (const auto &c : cases)
        EXPECT_EQ(acceptedTerms(Rescorer::arbitratePendingReplacements(c.pending, {4})), c.accepted) << c.name;
}

TEST(ArbitrationTest, FinalTextEvidenceIdsAndOutcomes) {
    const Rescorer rescorer(testing::modelFreeSpotter(0), testing::vocabularyOf({}), testing::fixedWeightConfig(),
                            std::nullopt);
    // The double space and the curly quotes make byte positions differ from a simple count over
    // the words. A curly quote takes three bytes in UTF-8, so kuber starts at byte 16: 13 bytes
    // before the quote, then the quote itself.
    const std::string base = "we  deployed \u201Ckuber netis\u201D yesterday.";
    const std::vector<std::string> words{"we", "deployed", "\u201Ckuber", "netis\u201D", "yesterday."};
    Rescorer::CandidateEvidenceCollector collector{base, words, Rescorer::alignBaseWordsToUTF8Ranges(base, words), {}};

    // The pair and the single both claim word 2, so at most one of them can be applied.
    const auto pair = candidateFor({2, 3}, "\u201Ckuber netis\u201D", "Kubernetes", 0.91F);
    const auto single = candidateFor({2}, "\u201Ckuber", "Kube", 0.93F);
    const auto rejected = candidateFor({4}, "yesterday.", "Yesteryear", 0.6F);
    auto rejection = passed("Yesteryear");
    rejection.shouldReplace = false;
    // No comparison took place here, so its flag is cleared and the score removed. This must be
    // recorded as unavailable, not as a lost comparison.
    auto unavailable = passed("X");
    unavailable.shouldReplace = false;
    unavailable.comparisonWasPerformed = false;
    unavailable.rawOriginalCTCScore.reset();
    unavailable.reason = "No tokenizer available";
    // This replacement still passes, but its original score is minus infinity, which the evidence
    // must not keep as a number.
    auto infinite = passed("Deploy");
    infinite.rawOriginalCTCScore = -std::numeric_limits<float>::infinity();

    const auto id0 = Rescorer::recordCandidateEvidence(pair, passed("Kubernetes"), &collector);
    const auto id1 = Rescorer::recordCandidateEvidence(single, passed("Kube"), &collector);
    const auto id2 = Rescorer::recordCandidateEvidence(rejected, rejection, &collector);
    const auto id3 =
        Rescorer::recordCandidateEvidence(candidateFor({0, 2}, "we x", "X", 0.5F), unavailable, &collector);
    const auto id4 =
        Rescorer::recordCandidateEvidence(candidateFor({1}, "deployed", "Deploy", 0.8F), infinite, &collector);
    EXPECT_EQ((std::vector<std::optional<int>>{id0, id1, id2, id3, id4}),
              (std::vector<std::optional<int>>{0, 1, 2, 3, 4}));
    // Without a collector nothing is recorded and no id comes back.
    EXPECT_FALSE(Rescorer::recordCandidateEvidence(pair, passed("K"), nullptr));

    std::vector<Rescorer::ModifiedWord> modified;
    for (const auto &word : words)
        modified.push_back({word, 0.0, 0.0});
    std::set<int> replacedIndices;
    std::vector<Rescorer::RescoringResult> replacements;
    // The single at 0.93 ranks first and takes word 2, so the pair at 0.91 loses its claim, and
    // Deploy takes the free word 1. The rejected and unavailable candidates are not passed in.
    const auto output =
        rescorer.finalizeReplacements({{id0, pair, passed("Kubernetes"), 0.91F},
                                       {id1, single, passed("Kube"), 0.93F},
                                       {id4, candidateFor({1}, "deployed", "Deploy", 0.8F), infinite, 0.8F}},
                                      modified, replacedIndices, replacements, &collector);
    // The words are joined by one space, so the double space is gone. The opening quote vanishes
    // with the word it was attached to, while netis keeps its closing quote because the pair was
    // not applied.
    EXPECT_EQ(output.text, "we Deploy Kube netis\u201D yesterday.");
    EXPECT_TRUE(output.wasModified);
    ASSERT_EQ(output.replacements.size(), 2U);
    // Replacements are listed in acceptance order, not text order: Kube on word 2 comes before
    // Deploy on word 1.
    EXPECT_EQ(output.replacements[0].replacementWord, "Kube");
    EXPECT_EQ(replacedIndices, (std::set<int>{1, 2}));

    const auto &evidence = collector.candidates;
    ASSERT_EQ(evidence.size(), 5U);
    EXPECT_EQ(evidence[0].legacyOutcome, Outcome::supersededByOverlap);
    EXPECT_EQ(evidence[1].legacyOutcome, Outcome::applied);
    EXPECT_EQ(evidence[2].legacyOutcome, Outcome::rejectedByComparison);
    EXPECT_EQ(evidence[3].legacyOutcome, Outcome::unavailableEvidence);
    EXPECT_EQ(evidence[4].legacyOutcome, Outcome::applied);
    // Indices 0 and 2 skip word 1, so the entry gets the empty range instead of one that would
    // wrongly take in that word.
    EXPECT_EQ(evidence[3].wordRange, (Range{0, 0})) << "indices with a gap";
    EXPECT_EQ(evidence[3].reason, "No tokenizer available");
    EXPECT_EQ(evidence[4].reason, "CTC comparison passed: one or more finite diagnostic scores were unavailable");
    EXPECT_FALSE(evidence[4].rawOriginalCTCScore);
    EXPECT_EQ(evidence[2].reason, "CTC-vs-CTC: 'x'=-1.00 > 'y'=-2.00");
    // Every recorded byte range slices the base text to its span (quotes and full stops trimmed).
    const std::pair<int, std::string> slices[] = {{0, "kuber netis"}, {1, "kuber"}, {2, "yesterday"}, {4, "deployed"}};
    for (const auto &[index, text] : slices) {
        const auto &range = evidence[static_cast<std::size_t>(index)].baseTextUTF8Range;
        ASSERT_TRUE(range) << index;
        EXPECT_EQ(Rescorer::substring(base, *range), text) << index;
    }
    EXPECT_FALSE(evidence[3].baseTextUTF8Range);

    // The two flags choose the wording: false and false give unavailable, true and false give
    // rejected. The passed wording is checked above on entry 4, whose result has both flags set.
    EXPECT_EQ(Rescorer::nonNumericComparisonReason("CTC-vs-CTC: 'a'=-inf <= 'b'=-1.00", false, false),
              "CTC comparison unavailable: required finite score evidence was missing");
    EXPECT_EQ(Rescorer::nonNumericComparisonReason("CTC-vs-CTC: 'a'=-inf <= 'b'=-1.00", true, false),
              "CTC comparison rejected: one or more finite diagnostic scores were unavailable");
    EXPECT_EQ(rawValue(Outcome::supersededByOverlap), "supersededByOverlap");
    EXPECT_EQ(legacyOutcomeFromRawValue("applied"), Outcome::applied);
    EXPECT_FALSE(candidateOriginFromRawValue("other"));
    EXPECT_EQ(candidateOriginFromRawValue("spotterRescue"), Rescorer::CandidateOrigin::spotterRescue);
}

TEST(ArbitrationTest, NothingPendingStillRebuildsTheTextFromTheWords) {
    const Rescorer rescorer(testing::modelFreeSpotter(0), testing::vocabularyOf({}), testing::fixedWeightConfig(),
                            std::nullopt);
    std::vector<Rescorer::ModifiedWord> words{{"one", 0, 0}, {"two", 0, 0}};
    std::set<int> replaced;
    std::vector<Rescorer::RescoringResult> results;
    // The words are joined even with nothing to apply, so wasModified, not the presence of a text,
    // tells whether a term was put in.
    const auto output = rescorer.finalizeReplacements({}, words, replaced, results, nullptr);
    EXPECT_EQ(output.text, "one two");
    EXPECT_FALSE(output.wasModified);
}

} // namespace
} // namespace sonvale
