/*
 * Tests keyword spotting by dynamic programming over per-frame log-probabilities, from the raw
 * tables up to the detections drawn from them. Small hand-made matrices fix the rules for
 * thresholds, repeated tokens, wildcards, ties and short rows. Further tests cover the merging of
 * detections and the search inside a window. Finally, random inputs compare the last column of the
 * table with an exhaustive walk over alignments.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcDPAlgorithm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace sonvale::CtcDPAlgorithm {
// Placed in the namespace of Detection so that GoogleTest finds it by argument-dependent lookup
// and prints readable values on failure.
std::ostream &operator<<(std::ostream &out, const Detection &d) {
    return out << "(" << d.score << ", " << d.startFrame << ", " << d.endFrame << ")";
}
} // namespace sonvale::CtcDPAlgorithm

namespace sonvale {
namespace {

using namespace CtcDPAlgorithm;
using Matrix = std::vector<std::vector<float>>;
constexpr float kInf = std::numeric_limits<float>::infinity();

// Frames over classes {0, 1} with the blank (1) far too unlikely to matter: a one-token keyword [0]
// then scores each row with the token's log-probability on that row's frame alone.
Matrix tokenTrack(const std::vector<float> &tokenScores) {
    Matrix rows;
    for (const float score : tokenScores)
        rows.push_back({score, -100.0F});
    return rows;
}

TEST(CtcDPAlgorithmTest, SingleFrameKeyword) {
    Matrix frames{std::vector<float>(8, -9.0F)};
    frames[0][7] = -0.5F;
    // Row r of the tables stands for the first r frames and column c for the first c tokens, so
    // one frame and one token give two rows and two columns.
    const Tables tables = fillDPTable(frames, {7}, 0);
    EXPECT_EQ(tables.dp[1][1], -0.5F);
    EXPECT_EQ(tables.backtrack[1][1], 0);
    EXPECT_EQ(tables.lastMatch[1][1], 1);
    // Before the first frame no token can have been matched.
    EXPECT_EQ(tables.dp[0][1], unreachable);
    // The start frame is included and the end frame is not, so a hit on frame 0 alone runs from 0
    // to 1.
    EXPECT_EQ(ctcWordSpotMultiple(frames, {7}, -1.0F, true, 0), (std::vector<Detection>{{-0.5F, 0, 1}}));
    EXPECT_EQ(fillDPTable(frames, {}, 0).dp, (Matrix{{0.0F}, {0.0F}})) << "an empty keyword has column 0 only";
}

TEST(CtcDPAlgorithmTest, PeaksAtOrAboveTheThresholdWithFallback) {
    // The threshold is inclusive: a best score of -3 passes at -3, while the same scores give
    // nothing at -2. Frame i fills row i + 1, so a peak on frame 2 is reported as 2 to 3.
    const struct {
        std::vector<float> scores;
        float threshold;
        std::vector<Detection> expected;
    } cases[] = {
        {{-3, -1, -1, -4}, -2, {{-1, 2, 3}}}, // a plateau reports its last row
        {{-3, -1, -2}, -2, {{-1, 1, 2}}},
        {{-4, -3, -2, -1}, -9, {{-1, 3, 4}}}, // strictly rising: only the last row
        {{-3, -4}, -2, {}},                   // the only peak is below; so is the fallback's best
        {{-3, -4}, -3, {{-3, 0, 1}}},
        {{-1, -5, -1}, -2, {{-1, 0, 1}, {-1, 2, 3}}},
        {{-1, -1}, -2, {{-1, 1, 2}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ctcWordSpotMultiple(tokenTrack(c.scores), {0}, c.threshold, true, 1), c.expected)
            << ::testing::PrintToString(c.scores);
}

TEST(CtcDPAlgorithmTest, RepeatsWildcardsTiesAndRowBounds) {
    // A repeated token must pass through the blank between: three frames for [5, 5], two for [5, 6].
    const std::vector<float> five{-9, -9, -9, -9, -9, -0.1F, -9, -1.0F};
    const std::vector<float> six{-9, -9, -9, -9, -9, -9, -0.1F, -1.0F};
    const std::vector<float> blank{-9, -9, -9, -9, -9, -9, -9, -0.1F};
    EXPECT_EQ(fillDPTable({five, five}, {5, 5}, 7).dp[2][2], unreachable);
    // The threshold is low enough to admit any ordinary score, so the empty result comes from the
    // keyword being unreachable.
    EXPECT_TRUE(ctcWordSpotMultiple({five, five}, {5, 5}, -1e30F, true, 7).empty());
    const auto repeated = ctcWordSpotMultiple({five, blank, five}, {5, 5}, -1.0F, true, 7);
    ASSERT_EQ(repeated.size(), 1U);
    // Token, blank and token cost 0.1 each. The sum of -0.3 is divided by the two tokens and not
    // by the three frames, which gives -0.15.
    EXPECT_NEAR(repeated[0].score, -0.15F, 1e-6F);
    EXPECT_EQ(repeated[0].startFrame, 0);
    EXPECT_EQ(repeated[0].endFrame, 3);
    // Different tokens may follow each other directly. The table holds the plain sum, -0.2, not
    // yet divided by the token count.
    EXPECT_NEAR(fillDPTable({five, six}, {5, 6}, 7).dp[2][2], -0.2F, 1e-6F);

    // A wildcard costs nothing and does not count; all wildcards divide by 1.
    const auto wild = ctcWordSpotMultiple({five, blank, six}, {5, -1, 6}, -1.0F, false, 7);
    ASSERT_FALSE(wild.empty());
    // The wildcard takes the middle frame for free, leaving -0.2 over two real tokens. Counting
    // the wildcard would give about -0.07.
    EXPECT_NEAR(wild.back().score, -0.1F, 1e-6F);
    const Tables onlyWild = fillDPTable({five, six, blank}, {-1}, 7);
    for (int r = 1; r <= 3; ++r) {
        EXPECT_EQ(onlyWild.dp[r][1], 0.0F);
        EXPECT_EQ(onlyWild.backtrack[r][1], 0) << "the zero-cost stay wins the tie on every row";
    }

    // A first token of log-probability exactly 0 keeps its earliest start (stay wins ties).
    const Tables certain = fillDPTable({{0.0F, -5.0F}, {0.0F, -5.0F}}, {0}, 1);
    EXPECT_EQ(certain.backtrack[2][1], 0);
    // Holding the token on the second frame moves the last match on, while the start stays at
    // frame 0.
    EXPECT_EQ(certain.lastMatch[2][1], 2);

    // Classes beyond a short row are impossible there; a blank beyond it costs nothing.
    const Matrix ragged{{-1.0F}, {-2.0F, -0.5F}};
    EXPECT_NEAR(fillDPTable(ragged, {1}, 0).dp[2][1], -0.5F, 1e-6F);
    EXPECT_EQ(fillDPTable(ragged, {1}, 0).dp[1][1], unreachable);
    // The best path matches the token on frame 0 for -1.0 and passes frame 1 as a free blank,
    // which beats a fresh start on frame 1 at -2.0.
    EXPECT_NEAR(fillDPTable(ragged, {0}, 5).dp[2][1], -1.0F, 1e-6F) << "the blank after the token is free";

    EXPECT_TRUE(ctcWordSpotMultiple({five}, {5, 6}, -1e30F, true, 7).empty()) << "fewer frames than tokens";
    EXPECT_TRUE(ctcWordSpotMultiple({}, {5}, -1e30F, true, 7).empty());
    EXPECT_TRUE(ctcWordSpotMultiple({five}, {}, -1e30F, true, 7).empty());
}

TEST(CtcDPAlgorithmTest, MergesTouchingAndOverlappingDetections) {
    // Detections that share a boundary are merged, as with 20 and 20, but 20 and 21 stay apart. A
    // better score takes over with its own span, whereas an equal or worse one just extends the
    // end. In the last case the weak middle detection stretches the end from 5 to 9, and so the
    // third one, starting at 9, is reached.
    const struct {
        std::vector<Detection> input;
        std::vector<Detection> expected;
    } cases[] = {
        {{{-2.0F, 10, 20}, {-1.5F, 18, 30}}, {{-1.5F, 18, 30}}},
        {{{-1.5F, 10, 20}, {-1.5F, 20, 25}}, {{-1.5F, 10, 25}}},
        {{{-2.0F, 10, 20}, {-1.0F, 21, 30}}, {{-2.0F, 10, 20}, {-1.0F, 21, 30}}},
        {{{-1.0F, 21, 30}, {-2.0F, 10, 22}}, {{-1.0F, 21, 30}}}, // sorted by start first
        {{{-1.0F, 0, 5}, {-3.0F, 2, 9}, {-2.0F, 9, 12}}, {{-1.0F, 0, 12}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mergeOverlaps(c.input), c.expected) << ::testing::PrintToString(c.input);
}

TEST(CtcDPAlgorithmTest, ConstrainedSearchInsideAWindow) {
    const Matrix frames = tokenTrack({-1, -5, -0.5F, -3, -2});
    // A window reaching past either end is cut to the frames that exist, here 0 to 5.
    EXPECT_EQ(ctcWordSpotConstrained(frames, {0}, -5, 99, 1), (Detection{-0.5F, 2, 3}));
    EXPECT_EQ(ctcWordSpotConstrained(frames, {0}, 3, 5, 1), (Detection{-2.0F, 4, 5})) << "frames of the whole matrix";
    EXPECT_EQ(ctcWordSpotConstrained(frames, {0, 0}, 1, 2, 1), (Detection{-kInf, 1, 1})) << "window too short";
    // When there is nothing to find, the score is minus infinity and both frames equal the
    // window's start, so callers must look at the score before using the span.
    EXPECT_EQ(ctcWordSpotConstrained(frames, {0}, 4, 4, 1), (Detection{-kInf, 4, 4}));
    EXPECT_EQ(ctcWordSpotConstrained(frames, {}, 0, 5, 1), (Detection{-kInf, 0, 0}));
}

// Every alignment of the keyword that ends on row `row`: the best summed log-probability, by walking
// all state sequences from each start frame.
float bruteForceBest(const Matrix &frames, const std::vector<int> &keyword, int blank, std::size_t row) {
    std::vector<int> states; // -2 blank, -1 wildcard, else token
    // Blanks go before, between and after the tokens: the keyword [5, 6] becomes blank, 5, blank,
    // 6, blank. Tokens therefore sit at odd positions.
    states.push_back(-2);
    for (const int id : keyword) {
        states.push_back(id);
        states.push_back(-2);
    }
    const auto emit = [&](int state, const std::vector<float> &frame) -> double {
        if (state == -1)
            return 0.0;
        if (state == -2)
            return blank < static_cast<int>(frame.size()) ? frame[static_cast<std::size_t>(blank)] : 0.0;
        // Tokens have to be classes of the row, since they are not range-checked here as the blank
        // is. The random test below draws tokens up to 2 for rows of 4.
        return frame[static_cast<std::size_t>(state)];
    };
    const std::size_t last = states.size() - 1;
    double best = -std::numeric_limits<double>::infinity();
    std::function<void(std::size_t, std::size_t, double)> walk = [&](std::size_t frame, std::size_t state,
                                                                     double score) {
        score += emit(states[state], frames[frame]);
        if (frame + 1 == row) {
            // An alignment may end on the last token or on the blank after it.
            if (state == last || state == last - 1)
                best = std::max(best, score);
            return;
        }
        for (std::size_t next = state; next <= std::min(state + 2, last); ++next) {
            const bool skip = next == state + 2;
            // Moving two states on may only pass over a blank between different tokens. From blank
            // to blank it would lose a token, and between equal tokens it would drop the blank
            // that separates them.
            if (skip && (states[next] == -2 || states[next] == states[state]))
                continue;
            walk(frame + 1, next, score);
        }
    };
    for (std::size_t start = 0; start < row; ++start)
        walk(start, 1, 0.0);
    return static_cast<float>(best);
}

TEST(CtcDPAlgorithmTest, BestScoresEqualABruteForceSearch) {
    std::mt19937 random(36);
    std::uniform_real_distribution<float> logProb(-6.0F, -0.01F);
    std::uniform_int_distribution<int> symbol(-1, 2);
    for (int trial = 0; trial < 200; ++trial) {
        // Frame counts run from 1 to 6 and keywords from 1 to 3 tokens. This keeps the exhaustive
        // walk affordable and includes keywords too long for their frames.
        const std::size_t frameCount = 1 + static_cast<std::size_t>(trial % 6);
        Matrix frames(frameCount, std::vector<float>(4));
        for (auto &frame : frames)
            for (float &value : frame)
                value = logProb(random);
        std::vector<int> keyword(1 + static_cast<std::size_t>(trial % 3));
        for (int &id : keyword)
            id = symbol(random);
        // Every fifth trial puts the blank outside the 4 classes, where it is free. Otherwise it
        // is class 3, which is never drawn as a token.
        const int blank = trial % 5 == 0 ? 9 : 3;
        const Tables tables = fillDPTable(frames, keyword, blank);
        for (std::size_t row = 1; row <= frameCount; ++row) {
            const float expected = bruteForceBest(frames, keyword, blank, row);
            const float actual = tables.dp[row][keyword.size()];
            // Where no alignment fits, the walk leaves minus infinity and the table must hold its
            // own marker, so this is compared exactly and not within a tolerance.
            if (std::isinf(expected))
                EXPECT_EQ(actual, unreachable) << "trial " << trial << " row " << row;
            else
                EXPECT_NEAR(actual, expected, 1e-4F) << "trial " << trial << " row " << row;
        }
    }
}

} // namespace
} // namespace sonvale
