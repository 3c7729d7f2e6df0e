/*
 * Checks how an AsrManager turns token ids and frame numbers into timed texts, and how it reduces
 * token confidences to one value. No audio is run: the doubles supply the vocabulary, and the
 * tests call createTokenTimings and calculateConfidence directly with hand-made lists. The
 * emission delay is an environment variable, so state of the whole process; each test that
 * computes timings fixes it with an EmissionDelay before the call.
 */
#include "ParakeetDoubles.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace sonvale {
namespace {

using testing::LogCapture;
using testing::parakeet::scriptedParakeetSet;

// Sets TDT_EMISSION_DELAY_FRAMES (none: unset) for one scope.
class EmissionDelay {
public:
    // The old value is copied into a string before the variable changes, because the pointer from
    // getenv may not survive setenv. An empty string is set as such, unlike none.
    explicit EmissionDelay(const std::optional<std::string> &value) {
        if (const char *old = std::getenv(kName))
            previous_ = old;
        if (value)
            ::setenv(kName, value->c_str(), 1);
        else
            ::unsetenv(kName);
    }
    // Restores what the constructor found: a variable that was unset becomes unset again, not
    // empty. Nested objects must therefore end in reverse order.
    ~EmissionDelay() {
        if (previous_)
            ::setenv(kName, previous_->c_str(), 1);
        else
            ::unsetenv(kName);
    }

private:
    static constexpr const char *kName = "TDT_EMISSION_DELAY_FRAMES";
    std::optional<std::string> previous_;
};

struct Span {
    int tokenId;
    double start;
    double end;
};

AsrManager managerWithWords() {
    AsrModels::Vocabulary vocabulary{{1, "\u2581hello"}, {2, "lo"}, {3, "\u2581a\u2581b"}};
    return AsrManager(ASRConfig(),
                      *scriptedParakeetSet(AsrModelVersion::v3, nullptr, {"mel", "mel_length"}, vocabulary).models);
}

TEST(AsrManagerTimings, FramesBecomeSortedSpansUnderTheEmissionDelay) {
    constexpr auto big = std::numeric_limits<int>::max();
    constexpr auto small = std::numeric_limits<int>::min();
    struct Case {
        const char *name;
        std::optional<std::string> delay;
        std::vector<int> ids, frames, durations;
        std::vector<Span> expected;
    };
    // A start is (frame − delay) × 0.08 s, not below 0; the delay is 1 when unset or unparsable,
    // so frame 5 starts at 4 × 0.08 = 0.32. Without durations a token ends at the next start, or
    // 0.08 s after its own if it is last or the next is not later. Durations count frames, at
    // least one: 2 from 0.24 ends at 0.40, 0 from 0.72 at 0.80.
    const Case cases[] = {
        {"sorted by frame",
         std::nullopt,
         {1, 2, 3},
         {5, 3, 9},
         {},
         {{2, 0.16, 0.32}, {1, 0.32, 0.64}, {3, 0.64, 0.72}}},
        {"frames 0 and 1 both start at 0", std::nullopt, {1, 2}, {0, 1}, {}, {{1, 0.0, 0.08}, {2, 0.0, 0.08}}},
        {"delay 2", "2", {1}, {10}, {}, {{1, 0.64, 0.72}}},
        {"delay +2", "+2", {1}, {10}, {}, {{1, 0.64, 0.72}}},
        {"delay -1", "-1", {1}, {10}, {}, {{1, 0.88, 0.96}}},
        {"abc is unparsable", "abc", {1}, {10}, {}, {{1, 0.72, 0.80}}},
        {"empty is unparsable", "", {1}, {10}, {}, {{1, 0.72, 0.80}}},
        {"trailing text is unparsable", "2 ", {1}, {10}, {}, {{1, 0.72, 0.80}}},
        {"signs alone are unparsable", "+-2", {1}, {10}, {}, {{1, 0.72, 0.80}}},
        {"beyond 64 bits is unparsable", "9223372036854775808", {1}, {10}, {}, {{1, 0.72, 0.80}}},
        {"a huge delay saturates at 0", "9223372036854775807", {1}, {small}, {}, {{1, 0.0, 0.08}}},
        {"a hugely negative delay saturates high",
         "-9223372036854775808",
         {1},
         {big},
         {},
         {{1, 9223372036854775807.0 * 0.08, 9223372036854775807.0 * 0.08 + 0.08}}},
        {"equal frames: the next start is not later",
         std::nullopt,
         {1, 2},
         {4, 4},
         {},
         {{1, 0.24, 0.32}, {2, 0.24, 0.32}}},
        {"frames 4 and 10", std::nullopt, {1, 2}, {4, 10}, {}, {{1, 0.24, 0.72}, {2, 0.72, 0.80}}},
        {"durations 2 and 0", std::nullopt, {1, 2}, {4, 10}, {2, 0}, {{1, 0.24, 0.40}, {2, 0.72, 0.80}}},
        {"a short duration list shortens the result", std::nullopt, {1, 2, 3}, {4, 10, 12}, {3}, {{1, 0.24, 0.48}}},
        {"mismatched frames give nothing", std::nullopt, {1, 2}, {4}, {}, {}},
    };
    AsrManager manager = managerWithWords();
    for (const Case &c : cases) {
        const EmissionDelay delay(c.delay);
        const std::vector<float> confidences(c.ids.size(), 0.5F);
        const auto timings = manager.createTokenTimings(c.ids, c.frames, confidences, c.durations);
        ASSERT_EQ(timings.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < timings.size(); ++i) {
            EXPECT_EQ(timings[i].tokenId, c.expected[i].tokenId) << c.name;
            // The tolerance grows with the expected value: near 7.4e17, the saturated case,
            // neighbouring doubles lie more than 1e-9 apart.
            EXPECT_NEAR(timings[i].startTime, c.expected[i].start, 1e-9 * std::max(1.0, c.expected[i].start)) << c.name;
            EXPECT_NEAR(timings[i].endTime, c.expected[i].end, 1e-9 * std::max(1.0, c.expected[i].end)) << c.name;
        }
    }
}

TEST(AsrManagerTimings, TextsConfidencesAndTheMinimumLength) {
    AsrManager manager = managerWithWords();
    const EmissionDelay delay(std::nullopt);
    const auto timings = manager.createTokenTimings({1, 2, 3, 77}, {1, 2, 3, 4}, {0.1F, 0.2F, 0.3F, 0.4F}, {});
    ASSERT_EQ(timings.size(), 4U);
    EXPECT_EQ(timings[0].token, " hello");
    EXPECT_EQ(timings[1].token, "lo");
    EXPECT_EQ(timings[2].token, " a b");
    EXPECT_EQ(timings[3].token, "token_77");
    EXPECT_EQ(timings[2].confidence, 0.3F);
    // Ids and frames without confidences give nothing, since the shortest of these lists sets the
    // length.
    EXPECT_TRUE(manager.createTokenTimings({1}, {1}, {}, {}).empty());
    EXPECT_TRUE(manager.createTokenTimings({}, {}, {}, {}).empty());
}

TEST(AsrManagerTimings, ConfidenceIsTheBoundedMean) {
    struct Case {
        int tokens;
        bool isEmpty;
        std::vector<float> confidences;
        float expected;
        bool warns;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The mean is held within 0.1 and 1.0: 0.05 rises to 0.1, 3.0 falls to 1.0, and NaN also ends
    // at 1.0. An empty text gives 0.1 whatever the confidences are. Three tokens with two
    // confidences, or no tokens at all, give 0.5 and the warning.
    const Case cases[] = {
        {2, true, {0.9F, 0.9F}, 0.1F, false},  {2, false, {0.05F, 0.05F}, 0.1F, false},
        {2, false, {1.0F, 1.0F}, 1.0F, false}, {2, false, {0.6F, 0.8F}, 0.7F, false},
        {1, false, {3.0F}, 1.0F, false},       {1, false, {nan}, 1.0F, false},
        {3, false, {0.9F, 0.9F}, 0.5F, true},  {0, false, {}, 0.5F, true},
    };
    AsrManager manager = managerWithWords();
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_FLOAT_EQ(manager.calculateConfidence(c.tokens, c.isEmpty, c.confidences), c.expected) << c.tokens;
        EXPECT_EQ(log.contains("Expected token confidences but got none - this should not happen"), c.warns);
    }
}

} // namespace
} // namespace sonvale
