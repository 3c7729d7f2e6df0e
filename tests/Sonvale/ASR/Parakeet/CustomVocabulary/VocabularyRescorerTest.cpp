/*
 * Pins down how a rescorer decides whether a vocabulary term replaces a transcribed span of words.
 * The tests take the parts in turn: the boost weight by token count, the process-wide default
 * configuration, the grouping of tokens into words, and the comparison of a term's CTC score with
 * the span's score on the same frames. That comparison runs on hand-made log-probability frames
 * with a small word tokenizer, so the expected scores can be worked out by hand. The default
 * configuration is shared by the whole process, so its environment variable must be in place
 * before anything asks for it.
 */
#include "RescorerFixtures.hpp"
#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"
#include "Sonvale/Catalogue/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace sonvale {
namespace {
namespace vocabulary_rescorer_test {

using Rescorer = VocabularyRescorer;
using Config = VocabularyRescorer::Config;
using Range = VocabularyRescorer::Range;
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(VocabularyRescorerConfigTest, AdaptiveWeightGrowsWithTokensAndTapersBelowThePivot) {
    // The expected weights fit 4.5 * (1 + 0.3 * log2(tokens / 3)) from the reference count of 3
    // upwards: 6 tokens give 4.5 * 1.3 = 5.85 and 12 give 4.5 * 1.6 = 7.2. One token stays at 4.5,
    // since a pivot of 1 leaves it untapered.
    const Config standard(true, 3, 1, 2.0F, 0.0F, 0.0F, true);
    const std::pair<std::int64_t, float> grown[] = {{1, 4.5F}, {3, 4.5F}, {6, 5.85F}, {12, 7.2F}};
    for (const auto &[tokens, weight] : grown)
        EXPECT_NEAR(standard.adaptiveCbw(4.5F, tokens), weight, 1e-5F) << tokens;
    // With the first flag off the weight passes through unchanged, even for 0 and 1 tokens, which
    // lie below the pivot of 4.
    const Config fixed(false, 3, 4, 2.0F, 0.0F, 0.0F, true);
    for (const std::int64_t tokens : {0, 1, 6, 12})
        EXPECT_EQ(fixed.adaptiveCbw(4.5F, tokens), 4.5F);
    const Config tapered(true, 3, 4, 2.0F, 0.0F, 0.0F, true);
    // Below the pivot the weight is 4.5 * (tokens / 4)^2, so 2 tokens give 4.5 * 0.25 = 1.125, and
    // a count of 0 weighs the same as 1. At the pivot the growth rule takes over: 4.5 * (1 + 0.3 *
    // log2(4 / 3)) = 5.0603.
    const std::pair<std::int64_t, float> taper[] = {
        {0, 0.28125F}, {1, 0.28125F}, {2, 1.125F}, {3, 2.53125F}, {4, 5.0603F}};
    for (const auto &[tokens, weight] : taper)
        EXPECT_NEAR(tapered.adaptiveCbw(4.5F, tokens), weight, 1e-4F) << tokens;
    EXPECT_NEAR(Config(true, 3, 3, 2.0F, 0, 0, true).adaptiveCbw(4.5F, 1), 0.5F, 1e-6F);
    EXPECT_EQ(Config(true, 3, 0, 2.0F, 0, 0, true).adaptiveCbw(4.5F, 1), 4.5F) << "pivot 0 never tapers";
    // A reference count of 0 would put a zero divisor into the growth ratio; the weight must stay
    // finite all the same.
    EXPECT_TRUE(std::isfinite(Config(true, 0, 1, 2.0F, 0, 0, true).adaptiveCbw(4.5F, 2)));
}

// The default configuration is made once per process, at its first use by any test of this program:
// the variable is set before any test runs.
const bool kPivotSetBeforeFirstUse = [] { return ::setenv("SONVA_CBW_TAPER_PIVOT", "3", 1) == 0; }();

TEST(VocabularyRescorerConfigTest, DefaultConfigurationReadsTheEnvironmentOnce) {
    ASSERT_TRUE(kPivotSetBeforeFirstUse);
    const Config first = Config::defaultConfig();
    EXPECT_EQ(first.shortTermCbwTaperPivot, 3);
    EXPECT_EQ(first.referenceTokenCount, 3);
    testing::ScopedEnvironment pivot("SONVA_CBW_TAPER_PIVOT", "5");
    // The variable is set to the opposite of the setting in force, so a second reading of the
    // environment would have to show up as a change.
    testing::ScopedEnvironment rescue("SONVA_SPOTTER_RESCUE", first.spotterRescueEnabled ? "off" : "on");
    EXPECT_EQ(Config::defaultConfig().shortTermCbwTaperPivot, 3);
    EXPECT_EQ(Config::defaultConfig().spotterRescueEnabled, first.spotterRescueEnabled);
    EXPECT_EQ(&Config::defaultConfig(), &Config::defaultConfig());
}

// The id is 0 for every token made here, so the grouping under test can tell tokens apart by text
// and time alone.
TokenTiming token(std::string text, double start, double end) {
    return {std::move(text), 0, start, end, 1.0F};
}

TEST(VocabularyRescorerWordsTest, TokenTimingsGroupIntoWordsWithTokenRanges) {
    const auto words =
        Rescorer::buildWordTimings({token("\u2581New", 0.0, 0.2), token("\u2581Yor", 0.3, 0.4), token("k", 0.4, 0.5),
                                    token("<blank>", 0.5, 0.6), token(",", 0.6, 0.7)});
    ASSERT_EQ(words.size(), 2U);
    EXPECT_EQ(words[0].word, "New");
    // Range ends are exclusive. The pieces of the second word sit at indices 1, 2 and 4 with the
    // blank at 3, so no contiguous range describes it and the range stays empty, while its times
    // still run from the first piece to the last.
    EXPECT_EQ(words[0].tokenRange, (Range{0, 1}));
    EXPECT_DOUBLE_EQ(words[0].endTime, 0.2);
    EXPECT_EQ(words[1].word, "York,");
    EXPECT_FALSE(words[1].tokenRange) << "a skipped token lies inside the word";
    EXPECT_DOUBLE_EQ(words[1].startTime, 0.3);
    EXPECT_DOUBLE_EQ(words[1].endTime, 0.7);

    // Text without a mark opens a word at the very start, and a plain space opens one just as the
    // mark does. The lone mark at index 1 ends "up" but adds neither its index nor its time to the
    // next word, which therefore begins at index 2 and 0.2 s.
    const auto leading =
        Rescorer::buildWordTimings({token("up", 0.0, 0.1), token("\u2581", 0.1, 0.2), token("on", 0.2, 0.3),
                                    token("ce", 0.3, 0.4), token(" ok", 0.4, 0.5)});
    ASSERT_EQ(leading.size(), 3U);
    EXPECT_EQ(leading[0].word, "up");
    EXPECT_EQ(leading[1].word, "once") << "a lone mark starts nothing; the next token starts the word";
    EXPECT_EQ(leading[1].tokenRange, (Range{2, 4}));
    EXPECT_DOUBLE_EQ(leading[1].startTime, 0.2);
    EXPECT_EQ(leading[2].tokenRange, (Range{4, 5}));
    EXPECT_TRUE(Rescorer::buildWordTimings({token("<blank>", 0, 1), token("<pad>", 1, 2)}).empty());
}

// Tokens: "▁kubernetis" (100), "kubernetes" (101), "▁the" (102), "▁cube" (103).
CtcTokenizer kubeTokenizer() {
    return testing::wordTokenizer({"\u2581kubernetis", "kubernetes", "\u2581the", "\u2581cube"});
}
constexpr int kSpan = 100, kTerm = 101, kBlank = 200;

// Frames whose given classes have the given log-probabilities, everything else far below.
CtcKeywordSpotter::LogProbs framesWith(const std::vector<std::map<int, float>> &frames) {
    CtcKeywordSpotter::LogProbs rows;
    for (const auto &frame : frames) {
        // kBlank is the highest class id in use, so a row holds kBlank + 1 values. The -30 floor
        // keeps an unlisted class from beating a listed one by accident.
        std::vector<float> row(kBlank + 1, -30.0F);
        for (const auto &[id, value] : frame)
            row[static_cast<std::size_t>(id)] = value;
        rows.push_back(row);
    }
    return rows;
}

// The default times cover three frames of 0.08 s, matching the three-frame cases below.
Rescorer::CTCMatchCandidate kubeCandidate(std::string phrase = "kubernetis", double start = 0.0, double end = 0.24) {
    return {Rescorer::CandidateOrigin::termCentricSingleWord,
            std::move(phrase),
            "Kubernetes",
            std::nullopt,
            {kTerm},
            0.9F,
            1,
            {0},
            Range{0, 1},
            start,
            end};
}

TEST(CtcMatchEvaluationTest, TermAgainstSpanOnTheSameWindow) {
    const Rescorer rescorer(testing::modelFreeSpotter(kBlank), testing::vocabularyOf({}), testing::fixedWeightConfig(),
                            kubeTokenizer());
    // The boost of 4.5 is added to the term's side only: -5.34 + 4.5 = -0.84 beats -1.92, whereas
    // -8.0 + 4.5 = -3.5 loses to -1.0. The comparison is strict, so -5.5 + 4.5 = -1.0 against -1.0
    // leaves the span in place. A window past the last frame still counts as a comparison, with
    // -inf on both sides.
    const struct {
        const char *name;
        std::vector<std::map<int, float>> frames;
        double start, end;
        bool replace, compared;
        const char *reason;
    } cases[] = {
        {"term wins",
         {{{kTerm, -5.34F}}, {{kSpan, -1.92F}}, {{kBlank, 0.0F}}},
         0.0,
         0.24,
         true,
         true,
         "CTC-vs-CTC: 'Kubernetes'=-0.84 > 'kubernetis'=-1.92"},
        {"span wins",
         {{{kTerm, -8.0F}}, {{kSpan, -1.0F}}, {{kBlank, 0.0F}}},
         0.0,
         0.24,
         false,
         true,
         "CTC-vs-CTC: 'Kubernetes'=-3.50 <= 'kubernetis'=-1.00"},
        {"a tie keeps the span",
         {{{kTerm, -5.5F}}, {{kSpan, -1.0F}}},
         0.0,
         0.16,
         false,
         true,
         "CTC-vs-CTC: 'Kubernetes'=-1.00 <= 'kubernetis'=-1.00"},
        {"empty window: both sides -inf",
         {{{kTerm, -1.0F}}},
         5.0,
         6.0,
         false,
         true,
         "CTC-vs-CTC: 'Kubernetes'=-inf <= 'kubernetis'=-inf"},
    };
    for (const auto &c : cases) {
        const auto result = rescorer.evaluateCTCMatch(kubeCandidate("kubernetis", c.start, c.end), framesWith(c.frames),
                                                      0.08, 4.5F, 0.0);
        EXPECT_EQ(result.shouldReplace, c.replace) << c.name;
        EXPECT_EQ(result.comparisonWasPerformed, c.compared) << c.name;
        EXPECT_EQ(result.reason, c.reason) << c.name;
        EXPECT_EQ(result.replacement, "Kubernetes") << c.name;
    }
    const auto won = rescorer.evaluateCTCMatch(kubeCandidate(), framesWith(cases[0].frames), 0.08, 4.5F, 0.0);
    EXPECT_NEAR(*won.rawVocabularyCTCScore, -5.34F, 1e-5F);
    EXPECT_NEAR(*won.rawOriginalCTCScore, -1.92F, 1e-5F);
    EXPECT_EQ(*won.effectiveBoost, 4.5F);
    const auto lost =
        rescorer.evaluateCTCMatch(kubeCandidate("x", 5.0, 6.0), framesWith(cases[0].frames), 0.08, 4.5F, 0);
    // A score of -inf is reported as an absent raw score, not as a number.
    EXPECT_FALSE(lost.rawVocabularyCTCScore || lost.rawOriginalCTCScore);
}

TEST(CtcMatchEvaluationTest, WindowMarginFreshTokensAndCapitalization) {
    const Rescorer rescorer(testing::modelFreeSpotter(kBlank), testing::vocabularyOf({}), testing::fixedWeightConfig(),
                            kubeTokenizer());
    // The term sounds two frames before the span's own time: only a margin of two frames reaches it.
    const auto frames = framesWith({{{kTerm, -1.0F}}, {{kBlank, 0.0F}}, {{kSpan, -3.0F}}, {{kBlank, 0.0F}}});
    EXPECT_FALSE(
        rescorer.evaluateCTCMatch(kubeCandidate("kubernetis", 0.16, 0.32), frames, 0.08, 0.0F, 0.0).shouldReplace);
    // The boost is 0 here, so the window alone decides. The span's own frames are 2 and 3, where
    // the term has just the -30 floor; a margin of 0.17 s moves the start below zero, to frame 0,
    // and the term's -1 beats the span's -3.
    EXPECT_TRUE(
        rescorer.evaluateCTCMatch(kubeCandidate("kubernetis", 0.16, 0.32), frames, 0.08, 0.0F, 0.17).shouldReplace);

    // Stored tokens that score worse than the fresh encoding give way to it.
    auto stale = kubeCandidate();
    // These ids sit at the -30 floor in every frame, so the raw score of -1.0 can come only from
    // encoding the term anew.
    stale.vocabTokens = {5, 6, 7};
    const auto fresh = rescorer.evaluateCTCMatch(stale, frames, 0.08, 0.0F, 0.1);
    EXPECT_NEAR(*fresh.rawVocabularyCTCScore, -1.0F, 1e-6F);

    // Capitalization follows the span's first word; the phrase's other words do not matter.
    const Rescorer lower(testing::modelFreeSpotter(kBlank), testing::vocabularyOf({}), testing::fixedWeightConfig(),
                         kubeTokenizer());
    // The term is given in lower case, so the capital in the replacement has to come from "The",
    // while the reason still quotes the term as it was given. A span length of 2 selects the
    // multi-word wording.
    auto multi = kubeCandidate("The cube");
    multi.vocabTerm = "kubernetes";
    multi.spanLength = 2;
    const auto capital = lower.evaluateCTCMatch(multi, frames, 0.08, 9.0F, 0.5);
    EXPECT_EQ(capital.replacement, "Kubernetes");
    EXPECT_EQ(capital.reason.rfind("CTC-vs-CTC (multi-word): 'kubernetes'=", 0), 0U) << capital.reason;
}

TEST(CtcMatchEvaluationTest, NoComparisonWithoutTokenizerOrWindow) {
    const Rescorer untokenized(testing::modelFreeSpotter(kBlank), testing::vocabularyOf({}),
                               testing::fixedWeightConfig(), std::nullopt);
    const auto frames = framesWith({{{kTerm, -2.0F}}, {{kSpan, -1.0F}}});
    const auto none = untokenized.evaluateCTCMatch(kubeCandidate(), frames, 0.08, 4.5F, 0.0);
    EXPECT_FALSE(none.shouldReplace || none.comparisonWasPerformed);
    EXPECT_EQ(none.reason, "No tokenizer available");
    EXPECT_EQ(none.originalScore, -kInf);
    // The stored tokens still give the term a score, but it is the plain -2.0: the 4.5 is not
    // added when there is nothing to compare with.
    EXPECT_NEAR(none.boostedVocabScore, -2.0F, 1e-6F);
    EXPECT_FALSE(none.rawOriginalCTCScore || none.effectiveBoost);

    const Rescorer rescorer(testing::modelFreeSpotter(kBlank), testing::vocabularyOf({}), testing::fixedWeightConfig(),
                            kubeTokenizer());
    const double nan = std::nan("");
    // None of these yields a usable frame window: the duration is zero, negative or not a number,
    // a time is not a number, or the quotient is far beyond any integer index, as 0.1 / 1e-300 is.
    // Unlike the empty window above, they must not count as a comparison.
    const std::tuple<double, double, double> broken[] = {{0.0, 0.0, 0.24},   {nan, 0.0, 0.24},  {-0.08, 0.0, 0.24},
                                                         {0.08, 0.0, 1e300}, {0.08, nan, 0.24}, {1e-300, 0.0, 0.1}};
    for (const auto &[duration, start, end] : broken) {
        const auto result =
            rescorer.evaluateCTCMatch(kubeCandidate("kubernetis", start, end), frames, duration, 4.5F, 0.1);
        EXPECT_FALSE(result.shouldReplace || result.comparisonWasPerformed) << duration << " " << end;
        EXPECT_EQ(result.originalScore, -kInf);
    }
}

} // namespace vocabulary_rescorer_test
} // namespace
} // namespace sonvale
