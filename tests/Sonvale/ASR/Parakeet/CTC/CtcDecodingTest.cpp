#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcDecoding.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvale {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr int kBlank = 0;
constexpr float kLow = -10.0f;

// One row per frame whose given id has log probability `high` and every other id `kLow`.
CtcLogProbRows framesOf(const std::vector<int> &best, int ids, float high = -0.01f) {
    CtcLogProbRows rows;
    for (const int id : best) {
        std::vector<float> row(ids, kLow);
        row[id] = high;
        rows.push_back(row);
    }
    return rows;
}

const CtcVocabulary kWords{{1, "▁hel"}, {2, "lo"}, {3, "▁world"}, {4, "▁"}, {5, "▁a"}, {6, "▁b"}, {7, "▁c"}};

TEST(CtcDecodingTest, TokenIdsBecomeTextWithWordMarksAsSpaces) {
    EXPECT_EQ(decodeCtcTokenIds({1, 2, 3}, kWords), "hello world");
    EXPECT_EQ(decodeCtcTokenIds({1, 42, 2, 2}, kWords), "hellolo") << "unknown ids vanish, repeats stay";
    EXPECT_EQ(decodeCtcTokenIds({4, 4}, kWords), "");
    EXPECT_EQ(decodeCtcTokenIds({}, kWords), "");
}

TEST(CtcDecodingTest, GreedyCollapsesRepeatsUnlessABlankSeparatesThem) {
    const CtcVocabulary pieces{{5, "▁five"}, {7, "▁seven"}};
    EXPECT_EQ(ctcGreedyDecode(framesOf({5, 5, kBlank, 5, 7, 7}, 8), pieces, kBlank), "five five seven");
    // Equal maxima pick the lowest id; an empty row is skipped without breaking a repeat.
    CtcLogProbRows tied{{kLow, -1, -1, kLow, kLow, kLow, kLow, kLow}, {}, {kLow, -1, -1, kLow, kLow, kLow, kLow, kLow}};
    EXPECT_EQ(ctcGreedyDecode(tied, kWords, kBlank), "hel");
    EXPECT_EQ(ctcGreedyDecode(CtcLogProbRows{}, kWords, kBlank), "");
}

TEST(CtcDecodingTest, ArrayFormsReadByElementTypeAndStrides) {
    const CtcLogProbRows rows = framesOf({1, 2, kBlank, 3}, 8);
    // Float16 storage, and float32 with the id axis strided (a transposed view of [1, ids, frames]).
    MLMultiArray half({1, 4, 8}, MLMultiArrayDataType::float16);
    MLMultiArray strided({1, 4, 8}, MLMultiArrayDataType::float32, {32, 1, 4});
    for (std::int64_t t = 0; t < 4; ++t)
        for (std::int64_t v = 0; v < 8; ++v) {
            const std::array<std::int64_t, 3> index{0, t, v};
            half.setValue(index, rows[t][v]);
            strided.setValue(index, rows[t][v]);
        }
    const CtcBeamSearchOptions options{4, 0, 0, kBlank, 4};
    for (const MLMultiArray *array : {&half, &strided}) {
        EXPECT_EQ(ctcGreedyDecode(*array, kWords, kBlank), "hello world");
        EXPECT_EQ(ctcBeamSearch(*array, kWords, nullptr, options), "hello world");
    }
    EXPECT_EQ(ctcGreedyDecode(MLMultiArray({1, 0, 8}, MLMultiArrayDataType::float32), kWords, kBlank), "");
}

TEST(CtcDecodingTest, BeamSearchKeepsRepeatsOnlyAcrossABlank) {
    const CtcBeamSearchOptions options{5, 0, 0, kBlank, 3};
    EXPECT_EQ(ctcBeamSearch(framesOf({5, kBlank, 5}, 8), kWords, nullptr, options), "a a");
    EXPECT_EQ(ctcBeamSearch(framesOf({5, 5}, 8), kWords, nullptr, options), "a");
    EXPECT_EQ(ctcBeamSearch(CtcLogProbRows{}, kWords, nullptr, options), "");
    EXPECT_EQ(ctcBeamSearch(CtcLogProbRows{{}}, kWords, nullptr, options), "");
    EXPECT_EQ(ctcBeamSearch(framesOf({5}, 8), kWords, nullptr, {0, 0, 0, kBlank, 3}), "") << "no beam kept";
}

TEST(CtcDecodingTest, BeamSearchSumsPathsWhereGreedyTakesTheBestFrame) {
    // Each frame: blank 0.4, "a" 0.35, "b" 0.25. Greedy sees blanks only; summed over its paths "a"
    // (0.35 + 0.35·0.4·2 + …) is likelier than nothing (0.16) and than "b".
    CtcLogProbRows rows(2, std::vector<float>(8, -30.0f));
    for (auto &row : rows) {
        row[kBlank] = std::log(0.4f);
        row[5] = std::log(0.35f);
        row[6] = std::log(0.25f);
    }
    EXPECT_EQ(ctcGreedyDecode(rows, kWords, kBlank), "");
    EXPECT_EQ(ctcBeamSearch(rows, kWords, nullptr, {8, 0, 0, kBlank, 3}), "a");
}

TEST(CtcDecodingTest, EqualHypothesesResolveToTheFirstMade) {
    // "a" and "b" equally likely, then silence: the first candidate (lowest id) wins every time.
    CtcLogProbRows rows = framesOf({kBlank, kBlank}, 8);
    rows[0] = std::vector<float>(8, -30.0f);
    rows[0][5] = rows[0][6] = std::log(0.5f);
    for (int run = 0; run < 5; ++run)
        EXPECT_EQ(ctcBeamSearch(rows, kWords, nullptr, {4, 0, 0, kBlank, 4}), "a");
}

TEST(CtcDecodingTest, TheLanguageModelScoresEachWordWhenTheNextStartsAndAtTheEnd) {
    // "▁c" then a frame where "▁a" and "▁b" sound equally loud: the bigram after "c" decides.
    CtcLogProbRows rows = framesOf({7, kBlank}, 8);
    std::vector<float> tie(8, kLow);
    tie[5] = tie[6] = std::log(0.5f);
    rows.push_back(tie);
    ARPALanguageModel lm;
    lm.unigrams["c"] = {-1.0f, 0.0f};
    lm.unigrams["a"] = {-1.0f, 0.0f};
    lm.unigrams["b"] = {-1.0f, 0.0f};
    lm.bigrams[ARPALanguageModel::bigramKey("c", "b")] = {-0.1f, 0.0f};
    const CtcBeamSearchOptions options{8, 1.0f, 0.0f, kBlank, 4};
    EXPECT_EQ(ctcBeamSearch(rows, kWords, nullptr, options), "c a") << "without a model the first tie wins";
    EXPECT_EQ(ctcBeamSearch(rows, kWords, &lm, options), "c b");
    lm.bigrams[ARPALanguageModel::bigramKey("c", "b")] = {-5.0f, 0.0f};
    lm.bigrams[ARPALanguageModel::bigramKey("c", "a")] = {-0.2f, 0.0f};
    EXPECT_EQ(ctcBeamSearch(rows, kWords, &lm, options), "c a");
}

} // namespace
} // namespace sonvale
