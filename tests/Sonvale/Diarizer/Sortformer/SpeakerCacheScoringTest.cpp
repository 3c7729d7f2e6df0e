#include "Sonvale/Diarizer/Sortformer/SpeakerCacheScoring.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace sonvale {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

SpeakerCacheScoring::Settings smallCache(int cacheLength, int silenceFrames) {
    SpeakerCacheScoring::Settings settings;
    settings.cacheLength = cacheLength;
    settings.silenceFramesPerSpeaker = silenceFrames;
    return settings;
}

TEST(SpeakerCacheScoring, QuotasOfThePresets) {
    const auto quotas = SpeakerCacheScoring(smallCache(188, 3)).quotas();
    EXPECT_EQ(quotas.perSpeaker, 44);
    EXPECT_EQ(quotas.strongBoost, 33);
    EXPECT_EQ(quotas.weakBoost, 66);
    EXPECT_EQ(quotas.minPositive, 22);
}

TEST(SpeakerCacheScoring, LogPredScoresOfOneActiveSpeaker) {
    const SpeakerCacheScoring scoring(smallCache(188, 3));
    const auto scores = scoring.logPredScores(std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f}, 1);
    ASSERT_EQ(scores.size(), 4u);
    EXPECT_NEAR(scores[0], 0.6931472f, 1e-6f);
    for (int s = 1; s < 4; ++s)
        EXPECT_NEAR(scores[s], -2.0794415f, 1e-6f);
}

TEST(SpeakerCacheScoring, DisablesNonSpeechAndNonPositiveScoresOfWellCoveredSpeakers) {
    const SpeakerCacheScoring scoring(smallCache(188, 3));
    // Speaker 0: two positive speech entries and one speech entry scored 0; speaker 1 one positive.
    const std::vector<float> preds{0.9f, 0.9f, 0, 0, 0.9f, 0.4f, 0, 0, 0.6f, 0.5f, 0, 0};
    const std::vector<float> scores{1.0f, 1.0f, 1.0f, 1.0f, 2.0f, 1.0f, 1.0f, 1.0f, 0.0f, -1.0f, 1.0f, 1.0f};
    struct Case {
        int minPosScores;
        std::vector<float> want;
    };
    const Case cases[] = {
        {2, {1.0f, 1.0f, -inf, -inf, 2.0f, -inf, -inf, -inf, -inf, -inf, -inf, -inf}},
        {3, {1.0f, 1.0f, -inf, -inf, 2.0f, -inf, -inf, -inf, 0.0f, -inf, -inf, -inf}},
    };
    for (const auto &c : cases) {
        auto changed = scores;
        scoring.disableLowScores(preds, changed, 3, c.minPosScores);
        EXPECT_EQ(changed, c.want) << "minPosScores " << c.minPosScores;
    }
}

TEST(SpeakerCacheScoring, BoostKeepsTheEarlierFrameOfATie) {
    SpeakerCacheScoring::Settings settings = smallCache(188, 3);
    settings.numSpeakers = 1;
    const SpeakerCacheScoring scoring(settings);
    const std::vector<float> scores{1.0f, 3.0f, 3.0f, -inf, 2.0f};
    struct Case {
        int k;
        float scale;
        std::vector<float> want;
    };
    const float ln2 = 0.6931472f;
    const Case cases[] = {
        {1, 2.0f, {1.0f, 3.0f + 2 * ln2, 3.0f, -inf, 2.0f}},
        {2, 1.0f, {1.0f, 3.0f + ln2, 3.0f + ln2, -inf, 2.0f}},
        {3, 1.0f, {1.0f, 3.0f + ln2, 3.0f + ln2, -inf, 2.0f + ln2}},
        {9, 1.0f, {1.0f + ln2, 3.0f + ln2, 3.0f + ln2, -inf, 2.0f + ln2}},
        {0, 1.0f, scores},
    };
    for (const auto &c : cases) {
        auto boosted = scores;
        scoring.boostTopKScores(boosted, 5, c.k, c.scale);
        EXPECT_EQ(boosted, c.want) << "k " << c.k;
    }
}

TEST(SpeakerCacheScoring, TopKTiesGoToTheSmallerSpeakerMajorIndex) {
    SpeakerCacheScoring::Settings settings = smallCache(188, 1);
    settings.numSpeakers = 2;
    const SpeakerCacheScoring scoring(settings);
    // Three frames (the last one an appended silence frame) of two speakers, frame-major.
    const std::vector<float> scores{5.0f, 5.0f, 5.0f, -inf, inf, inf};
    struct Case {
        int k;
        std::vector<int> indices;
        std::vector<bool> disabled;
    };
    const Case cases[] = {
        // Flat indices by score: speaker 0's silence 2, speaker 1's silence 5, then the tie 0 (s0 f0),
        // 1 (s0 f1), 3 (s1 f0); s1 f1 (flat 4) is −∞.
        {2, {0, 0}, {true, true}},
        {3, {0, 0, 0}, {false, true, true}},
        {4, {0, 1, 0, 0}, {false, false, true, true}},
        {6, {0, 1, 0, 0, 0, 0}, {false, false, true, false, true, true}},
        {0, {}, {}},
    };
    for (const auto &c : cases) {
        const auto selection = scoring.topKIndices(scores, 3, c.k);
        EXPECT_EQ(selection.indices, c.indices) << "k " << c.k;
        EXPECT_EQ(selection.isDisabled, c.disabled) << "k " << c.k;
    }
}

TEST(SpeakerCacheScoring, SilentSpeakerKeepsOnlyItsSilenceFramesWhileOthersFillTheCache) {
    const SpeakerCacheScoring scoring(smallCache(20, 1)); // 5 positions per speaker, one of them silence
    const auto run = [&](int speakingFrames) {
        std::vector<float> preds;
        for (int t = 0; t < 12; ++t)
            for (int s = 0; s < 4; ++s) // speaker 3 never speaks
                preds.push_back(s < 3 && t < speakingFrames ? 0.6f + 0.01f * static_cast<float>(t) : 0.1f);
        return scoring.selectFrames(preds, 12);
    };

    // Three speakers with two speech frames each: their frames and silence positions, speaker 3's
    // silence position, then positions that no entry fills.
    const auto sparse = run(2);
    EXPECT_EQ(sparse.indices, std::vector<int>({0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<bool> disabled(20, true);
    for (int j : {0, 1, 3, 4, 6, 7})
        disabled[static_cast<std::size_t>(j)] = false;
    EXPECT_EQ(sparse.isDisabled, disabled);

    // With speech everywhere the selection is global: speaker 3's share goes to the others' frames, and
    // only the four silence positions stay disabled, speaker 2's and speaker 3's last.
    const auto dense = run(12);
    int enabled = 0;
    for (std::size_t j = 0; j < 20; ++j)
        if (!dense.isDisabled[j]) {
            ++enabled;
            EXPECT_LT(dense.indices[j], 12);
        }
    EXPECT_EQ(enabled, 16);
    EXPECT_TRUE(dense.isDisabled[18] && dense.isDisabled[19]);
    EXPECT_FALSE(dense.isDisabled[17]);
}

} // namespace
} // namespace sonvale
