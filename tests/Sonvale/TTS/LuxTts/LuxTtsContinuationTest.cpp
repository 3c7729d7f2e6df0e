/*
 * Checks the helpers that split long token sequences into spans, compare the pauses a text calls
 * for with those heard in audio, and join the resulting slices. The helpers are called directly on
 * small literal inputs, without a model, and most tests walk a table of cases. Token tests share
 * one small vocabulary, while the audio tests build tones and silence in 10 ms windows. Degenerate
 * inputs such as empty spans, zero rates and non-finite positions sit beside the ordinary ones,
 * since the helpers must answer them without throwing.
 */
#include "Sonvale/TTS/LuxTts/LuxTtsContinuation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace sonvale {
namespace {
namespace lux_tts_continuation_test {

using namespace LuxTtsContinuation;

// The word token is in neither set below, so it stands for ordinary content.
constexpr std::int64_t word = 1, blank = 0, stop = 2, comma = 3;
// Pauses are a subset of boundaries: a blank may end a span but does not count as a pause.
const TokenSet pauses{stop, comma};
const TokenSet boundaries{blank, stop, comma};

// Reduces spans to their lengths, which is enough to show where the cuts fell.
std::vector<std::size_t> spanSizes(const std::vector<std::vector<std::int64_t>> &spans) {
    std::vector<std::size_t> sizes;
    for (const auto &span : spans)
        sizes.push_back(span.size());
    return sizes;
}

// Speech of `windows` 10 ms windows of a 48 kHz tone, then `silence` windows of nothing.
void appendStretch(std::vector<float> &samples, int windows, int silence) {
    // 480 samples make one 10 ms window at 48 kHz. The sine restarts at zero in each stretch, so a
    // stretch does not depend on what was appended before.
    for (int i = 0; i < windows * 480; ++i)
        samples.push_back(0.5F * std::sin(0.05F * static_cast<float>(i)));
    samples.insert(samples.end(), static_cast<std::size_t>(silence) * 480, 0.0F);
}

TEST(LuxTtsContinuation, SpanLimitFollowsTheTokenInputAndThePromptsFramesPerToken) {
    struct Case {
        std::int64_t frames, tokens;
        double speed;
        int limit;
    };
    // At 120 frames for 10 tokens the limit is 39, and doubling the speed doubles it to 78. A long
    // prompt uses up the token input instead: 250 prompt tokens leave 5 and 254 leave 1, and at
    // 300 the limit stays at 1 rather than going negative. Zero frames, tokens or speed give no
    // usable ratio and yield 102.
    const Case cases[] = {
        {40, 10, 1.0, 102}, {120, 10, 1.0, 39}, {120, 10, 2.0, 78},
        {40, 250, 1.0, 5},  {4000, 10, 1.0, 1}, // budget of one token
        {40, 254, 1.0, 1},  {40, 300, 1.0, 1},  {0, 10, 1.0, 102},
        {40, 10, 0.0, 102}, {40, 0, 1.0, 102},
    };
    for (const auto &c : cases)
        EXPECT_EQ(maxSpanTokens(c.frames, c.tokens, c.speed), c.limit) << c.frames << "/" << c.tokens << " " << c.speed;
}

TEST(LuxTtsContinuation, ChunksAreBalancedAndCutAfterNearbyBoundaries) {
    const std::vector<std::int64_t> plain(250, word);
    // 250 tokens at no more than 102 need three spans. Each cut aims at an even share of what
    // remains: 250 / 3 gives 83, then 167 / 2 rounds to 84, leaving 83.
    auto spans = chunks(plain, 102, boundaries);
    EXPECT_EQ(spanSizes(spans), (std::vector<std::size_t>{83, 84, 83}));

    // Boundaries after tokens 79 and 171: cuts at 80 and at 171's successor (ideal 80 + 85 = 165, 7 away).
    std::vector<std::int64_t> marked(250, word);
    marked[79] = blank;
    marked[171] = comma;
    marked[30] = stop; // too far from any ideal cut
    spans = chunks(marked, 102, boundaries);
    EXPECT_EQ(spanSizes(spans), (std::vector<std::size_t>{80, 92, 78}));
    // Joining the spans must restore the input, so no token is lost, repeated or moved by a cut.
    std::vector<std::int64_t> joined;
    for (const auto &span : spans)
        joined.insert(joined.end(), span.begin(), span.end());
    EXPECT_EQ(joined, marked);

    // Two boundaries equally near the ideal 83: the earlier one wins.
    std::vector<std::int64_t> tie(250, word);
    tie[80] = blank; // cut at 81
    tie[84] = blank; // cut at 85
    EXPECT_EQ(chunks(tie, 102, boundaries).front().size(), 81u);

    // A boundary that would leave the later spans too little room is not taken.
    std::vector<std::int64_t> tight(20, word);
    tight[7] = blank; // a cut at 8 would leave 12 tokens for one span of at most 10
    EXPECT_EQ(spanSizes(chunks(tight, 10, boundaries)), (std::vector<std::size_t>{10, 10}));

    // An input that just fits stays whole, an empty one gives no spans rather than one empty span,
    // and a limit of 1 still makes progress.
    EXPECT_EQ(spanSizes(chunks(plain, 250, boundaries)), (std::vector<std::size_t>{250}));
    EXPECT_TRUE(chunks(std::vector<std::int64_t>{}, 5, boundaries).empty());
    EXPECT_EQ(spanSizes(chunks(std::vector<std::int64_t>(5, word), 1, boundaries)),
              (std::vector<std::size_t>{1, 1, 1, 1, 1}));
}

TEST(LuxTtsContinuation, PauseCountsAndFinalPunctuationIgnoreTheSpansEnd) {
    struct Case {
        std::vector<std::int64_t> span;
        int expected;
        bool endsWithPause;
    };
    // The trailing run of boundary tokens is set aside before counting. In the first case the
    // comma counts, but the stop and blank at the end do not; that stop only makes the span end
    // with a pause. A blank inside the span, as in the second case, adds nothing to the count.
    const Case cases[] = {
        {{word, comma, word, stop, blank}, 1, true},
        {{word, comma, blank, word}, 1, false},
        {{word, stop, comma}, 0, true},
        {{blank, stop, blank}, 0, true},
        {{blank, blank}, 0, false},
        {{}, 0, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(expectedPauseCount(c.span, pauses, boundaries), c.expected) << testing::PrintToString(c.span);
        EXPECT_EQ(endsWithPausePunctuation(c.span, pauses, boundaries), c.endsWithPause)
            << testing::PrintToString(c.span);
    }
}

TEST(LuxTtsContinuation, TextPauseMarksArePlacedByUserPerceivedCharacters) {
    struct Case {
        const char *text;
        std::vector<double> positions;
    };
    // A position is the mark's character index divided by the character count. In the first case
    // the dots start at index 2 of 10, giving 0.2. A run of three or more dots is one mark, while
    // two dots are none. In the last case the letter and its combining accent form one character,
    // so the total is 7 and the ellipsis sits at 1/7.
    const Case cases[] = {
        {"ab...fghij", {0.2}},
        {"....", {0.0}},
        {"..", {}},
        {"", {}},
        {"(a) \"b\"", {0.0, 2.0 / 7.0, 4.0 / 7.0, 6.0 / 7.0}},
        {"e\u0301\u2026[\u00ABx\u00BB]", {1.0 / 7.0, 2.0 / 7.0, 3.0 / 7.0, 5.0 / 7.0, 6.0 / 7.0}},
    };
    for (const auto &c : cases) {
        const auto positions = textPausePositions(c.text);
        ASSERT_EQ(positions.size(), c.positions.size()) << c.text;
        for (std::size_t i = 0; i < positions.size(); ++i)
            EXPECT_DOUBLE_EQ(positions[i], c.positions[i]) << c.text;
    }
}

TEST(LuxTtsContinuation, PauseAllowancesGoToTheSpanHoldingThePosition) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<int> lengths;
        std::vector<double> positions;
        std::vector<int> allowances;
    };
    // A position is scaled by the total length and assigned to the span that covers it: with 50 +
    // 50, 0.499 lands at 49.9 in the first span, and 0.5 lands exactly on the start of the second.
    // Values such as 1.0 and 2.0 go to the last span, but non-finite or absurdly large ones are
    // dropped. A total length of zero grants nothing.
    const Case cases[] = {
        {{50, 50}, {0.25, 0.75, 1.0}, {1, 2}},
        {{50, 50}, {0.499, 0.5}, {1, 1}},
        {{10, 20, 30}, {0.0, 2.0}, {1, 0, 1}},
        {{50, 50}, {nan, inf, -inf, 1e300}, {0, 0}},
        {{0, 0}, {0.5}, {0, 0}},
        {{}, {0.5}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(spanPauseAllowances(c.lengths, c.positions), c.allowances) << testing::PrintToString(c.positions);
}

TEST(LuxTtsContinuation, PromptIsCutOrPaddedToWholeFrames) {
    std::vector<float> longer(1000, 0.5F);
    // A frame is 256 samples here, so three frames make 768. Surplus is cut from the end, and a
    // shortfall is filled with zeros after the untouched samples.
    fitPromptLength(longer, 3);
    EXPECT_EQ(longer, std::vector<float>(768, 0.5F));

    std::vector<float> shorter(500, 0.5F);
    fitPromptLength(shorter, 3);
    ASSERT_EQ(shorter.size(), 768u);
    EXPECT_EQ(std::vector<float>(shorter.begin(), shorter.begin() + 500), std::vector<float>(500, 0.5F));
    EXPECT_EQ(std::vector<float>(shorter.begin() + 500, shorter.end()), std::vector<float>(268, 0.0F));

    // A negative frame count empties the prompt instead of wrapping to a huge size.
    fitPromptLength(shorter, -2);
    EXPECT_TRUE(shorter.empty());
}

TEST(LuxTtsContinuation, PausesAreGapsOfEightWindowsBetweenRunsOfFive) {
    struct Case {
        int gap;
        int pauses;
    };
    for (const Case c : {Case{7, 0}, Case{8, 1}}) {
        std::vector<float> samples;
        appendStretch(samples, 10, c.gap);
        appendStretch(samples, 10, 0);
        const auto speech = speechRuns(samples, 48000);
        EXPECT_EQ(speech.windowSize, 480);
        using Run = std::pair<std::int64_t, std::int64_t>;
        // Runs are half-open window ranges. Both gaps split the speech into two runs, so a gap of
        // 7 differs from one of 8 only in the pause count.
        EXPECT_EQ(speech.runs, (std::vector<Run>{{0, 10}, {10 + c.gap, 20 + c.gap}})) << c.gap;
        EXPECT_EQ(innerPauseCount(speech, 48000), c.pauses) << c.gap;
    }

    // A burst below 5 windows is no run; a quiet hum 50 dB under the peak is silence.
    std::vector<float> samples;
    appendStretch(samples, 10, 20);
    appendStretch(samples, 4, 20);
    // Overwrites the last 10 silent windows, 44 to 53, so the hum directly touches the speech that
    // follows. Were it taken for speech, the last run would start at 44 instead of 54.
    for (auto it = samples.end() - 10 * 480; it != samples.end(); ++it)
        *it = 0.5F * 0.003F;
    appendStretch(samples, 5, 0);
    const auto speech = speechRuns(samples, 48000);
    EXPECT_EQ(speech.runs.size(), 2u);
    EXPECT_EQ(speech.runs.back(), (std::pair<std::int64_t, std::int64_t>{54, 59}));
    // With the burst at 30 to 33 ignored, the silence from 10 to 54 is one pause, not two.
    EXPECT_EQ(innerPauseCount(speech, 48000), 1);

    // Pure silence, audio shorter than one window and a sample rate of zero all give no runs.
    EXPECT_TRUE(speechRuns(std::vector<float>(48000, 0.0F), 48000).runs.empty());
    EXPECT_TRUE(speechRuns(std::vector<float>(100, 1.0F), 48000).runs.empty());
    EXPECT_TRUE(speechRuns(std::vector<float>(100, 1.0F), 0).runs.empty());
}

TEST(LuxTtsContinuation, CrossfadeBlendsTheOverlapAndAppendsTheRest) {
    struct Case {
        std::vector<float> output, slice;
        int crossfade;
        std::vector<float> joined;
    };
    // The fade runs linearly from all old to all new, both ends included: over four samples the
    // old weight is 1, 2/3, 1/3, 0. The overlap shrinks to the shorter side, so two old samples
    // fade over two and the rest is appended. An overlap of one has no two ends and takes the
    // midpoint, 0.5. With no overlap or an empty side, the result is plain concatenation.
    const Case cases[] = {
        {{1, 1, 1, 1}, {0, 0, 0, 0}, 4, {1, 2.0F / 3.0F, 1.0F / 3.0F, 0}},
        {{1, 1}, {0, 0, 0, 0}, 4, {1, 0, 0, 0}},
        {{1, 1}, {0, 2}, 1, {1, 0.5F, 2}},
        {{1, 1}, {0, 2}, 0, {1, 1, 0, 2}},
        {{}, {0, 2}, 4, {0, 2}},
        {{1, 1}, {}, 4, {1, 1}},
    };
    for (const auto &c : cases) {
        auto output = c.output;
        appendWithCrossfade(c.slice, output, c.crossfade);
        ASSERT_EQ(output.size(), c.joined.size()) << testing::PrintToString(c.joined);
        for (std::size_t i = 0; i < output.size(); ++i)
            EXPECT_NEAR(output[i], c.joined[i], 1e-6) << testing::PrintToString(c.joined);
    }
}

} // namespace lux_tts_continuation_test
} // namespace
} // namespace sonvale
