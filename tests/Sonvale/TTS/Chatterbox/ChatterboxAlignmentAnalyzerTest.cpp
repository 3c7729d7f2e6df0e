#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

using Analyzer = ChatterboxAlignmentAnalyzer;
constexpr std::int64_t kStart = 2; // two conditioning positions before the text
constexpr std::int64_t kEos = 5;
constexpr float kModelLogit = 1.5F;

// An attention row over the conditioning and `span` text positions with `weight` at text position `at`.
std::vector<float> peak(std::int64_t span, std::int64_t at, float weight = 1.0F) {
    std::vector<float> row(static_cast<std::size_t>(kStart + span), 0.0F);
    row[static_cast<std::size_t>(kStart + at)] = weight;
    return row;
}

struct Walk {
    explicit Walk(std::int64_t span) : span(span), analyzer(kStart, kStart + span, kEos) {}
    // One step with one row peaking at `at`; returns the logits after it.
    std::vector<float> step(std::int64_t at, std::optional<std::int64_t> token = std::nullopt, float weight = 1.0F) {
        std::vector<float> logits(8, kModelLogit);
        EXPECT_TRUE(analyzer.step(logits, {peak(span, at, weight)}, token));
        return logits;
    }
    // Steps 0, 1, … peaking at min(step, to): the tracked position climbs one text position per step.
    void climb(std::int64_t to, std::int64_t steps) {
        for (std::int64_t k = 0; k < steps; ++k)
            step(std::min(k, to));
    }
    std::int64_t span;
    Analyzer analyzer;
};

bool forced(const std::vector<float> &logits) {
    for (std::size_t i = 0; i < logits.size(); ++i)
        if (logits[i] != (i == kEos ? Analyzer::forcedLogit : Analyzer::suppressedLogit))
            return false;
    return true;
}

TEST(ChatterboxAlignmentAnalyzerTest, FirstStepMasksToTheFirstTextPosition) {
    Analyzer analyzer(kStart, kStart + 10, kEos);
    std::vector<float> logits(8, kModelLogit);
    // Both prefill rows attend further into the text; only text position 0 is visible at step 0.
    std::vector<float> late = peak(10, 4, 0.9F), early = peak(10, 0, 0.1F);
    late[kStart] = 0.05F;
    ASSERT_TRUE(analyzer.step(logits, {late, early}, 6561));
    ASSERT_EQ(analyzer.alignment().size(), 2U);
    EXPECT_EQ(analyzer.alignment()[0], (std::vector<float>{0.05F, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(analyzer.textPosition(), 0);
    EXPECT_EQ(analyzer.recentTokens(), std::vector<std::int64_t>{6561});
    EXPECT_EQ(logits[kEos], Analyzer::suppressedLogit);
    EXPECT_EQ(logits[0], kModelLogit);
}

TEST(ChatterboxAlignmentAnalyzerTest, ShortTextIsCompleteAtOnceAndNeverSuppressed) {
    Walk walk(2);
    const auto logits = walk.step(0, 6561);
    EXPECT_TRUE(walk.analyzer.isComplete());
    EXPECT_EQ(logits, std::vector<float>(8, kModelLogit));
    // Attention on a two-position text always lies in its last columns: the long tail reaches 5 on the
    // fifth row after completion.
    for (int k = 0; k < 4; ++k)
        EXPECT_FALSE(forced(walk.step(0, 10 + k)));
    EXPECT_TRUE(forced(walk.step(0, 20)));
}

TEST(ChatterboxAlignmentAnalyzerTest, TracksMovesFromThreeBackToSixForward) {
    struct Case {
        std::int64_t to;
        std::int64_t expected;
    };
    for (const auto [to, expected] : {Case{17, 10}, Case{16, 16}, Case{7, 7}, Case{6, 10}, Case{10, 10}}) {
        Walk walk(30);
        walk.climb(10, 18); // at position 10 after 18 steps, far enough that no mask hides position 17
        ASSERT_EQ(walk.analyzer.textPosition(), 10);
        walk.step(to);
        EXPECT_EQ(walk.analyzer.textPosition(), expected) << "move to " << to;
    }
}

TEST(ChatterboxAlignmentAnalyzerTest, CompletesThreePositionsBeforeTheEndAndThenWatchesTheTail) {
    struct Case {
        const char *name;
        std::int64_t at;
        float weight;
        int forcedOnTailRow; // 0: never within 8 rows
    };
    const Case cases[] = {
        {"long tail in the last three columns", 18, 1.0F, 5},
        {"long tail of small weights", 19, 0.5F, 0},
        {"attention back at the start", 3, 1.5F, 4},
        {"attention on the end", 16, 1.0F, 0},
    };
    for (const auto &c : cases) {
        Walk walk(20);
        walk.climb(16, 17);
        EXPECT_FALSE(walk.analyzer.isComplete()) << c.name;
        EXPECT_EQ(walk.step(17)[kEos], kModelLogit) << c.name;
        ASSERT_TRUE(walk.analyzer.isComplete()) << c.name;
        EXPECT_EQ(walk.analyzer.completedAt(), 18);
        int forcedAt = 0;
        for (int row = 1; row <= 8 && !forcedAt; ++row)
            if (forced(walk.step(c.at, 100 + row, c.weight)))
                forcedAt = row;
        EXPECT_EQ(forcedAt, c.forcedOnTailRow) << c.name;
        EXPECT_TRUE(walk.analyzer.isComplete()) << c.name;
    }
}

TEST(ChatterboxAlignmentAnalyzerTest, ARepeatedTokenForcesTheEndOfSpeech) {
    Walk walk(30);
    EXPECT_FALSE(forced(walk.step(0, 7)));
    EXPECT_FALSE(forced(walk.step(0, 7))); // two held: not yet
    walk = Walk(30);
    walk.step(0, 6561);
    EXPECT_FALSE(forced(walk.step(0, 7)));
    EXPECT_TRUE(forced(walk.step(0, 7)));
    EXPECT_TRUE(forced(walk.step(0))); // no new token: the last two are still equal
    EXPECT_FALSE(forced(walk.step(0, 8)));
    for (int k = 0; k < 10; ++k)
        walk.step(0, 20 + k);
    EXPECT_EQ(walk.analyzer.recentTokens().size(), 8U);
    EXPECT_EQ(walk.analyzer.recentTokens().front(), 22);
}

TEST(ChatterboxAlignmentAnalyzerTest, RefusesMalformedCallsWithoutTouchingAnything) {
    Analyzer analyzer(kStart, kStart + 10, kEos);
    std::vector<float> logits(8, kModelLogit);
    EXPECT_FALSE(analyzer.step(logits, {}, 1));
    EXPECT_FALSE(analyzer.step(logits, {peak(10, 0), std::vector<float>(1, 1.0F)}, 1));
    std::vector<float> fewLogits(5, kModelLogit);
    EXPECT_FALSE(analyzer.step(fewLogits, {peak(10, 0)}, 1));
    Analyzer backwards(5, 3, kEos);
    EXPECT_FALSE(backwards.step(logits, {peak(10, 0)}, 1));
    EXPECT_EQ(logits, std::vector<float>(8, kModelLogit));
    EXPECT_EQ(fewLogits, std::vector<float>(5, kModelLogit));
    EXPECT_EQ(analyzer.stepCount(), 0);
    EXPECT_TRUE(analyzer.alignment().empty());
    EXPECT_TRUE(analyzer.recentTokens().empty());
    // A row that ends inside the text span reads as zeros beyond its end.
    EXPECT_TRUE(analyzer.step(logits, {std::vector<float>(kStart + 1, 1.0F)}, 1));
    EXPECT_EQ(analyzer.alignment()[0].size(), 10U);
}

} // namespace
} // namespace sonvale
