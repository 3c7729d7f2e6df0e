#include "diarizer-standins/StandInModels.hpp"
#include "diarizer-standins/RealSizeModels.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace sonvale::standins {
namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Ten seconds at 16 kHz, which the segmentation model divides into kFrames frames of about 17 ms.
constexpr std::int64_t kWindow = 160000;
constexpr std::int64_t kFrames = 589;
constexpr double kFrameSeconds = 10.0 / 589.0;

// The product of shape must equal values.size(), as the copy goes by the length of values alone:
// {1, 1, kWindow} needs 160000 floats.
MLMultiArray arrayOf(const std::vector<std::int64_t> &shape, const std::vector<float> &values) {
    MLMultiArray array(shape, MLMultiArrayDataType::float32);
    std::copy(values.begin(), values.end(), array.data<float>());
    return array;
}

std::vector<float> valuesOf(const MLMultiArray &array) {
    const float *data = array.data<float>();
    return {data, data + array.count()};
}

class StandInModels : public ::testing::Test {
protected:
    // Accepts only writers that take just a path. The real-size writers also need a weight source,
    // so their test writes and loads those bundles itself.
    std::shared_ptr<MLModel> load(void (*write)(const std::filesystem::path &), const std::string &name) {
        const auto bundle = folder_ / name;
        write(bundle);
        return MLModel::load(bundle);
    }

    static MLMultiArray predict(const MLModel &model, const std::map<std::string, MLMultiArray> &inputs,
                                const std::string &output) {
        const auto result = model.prediction(MLDictionaryFeatureProvider(inputs));
        const auto array = result->multiArray(output);
        if (!array)
            throw std::runtime_error("no " + output);
        return *array;
    }

    // The result is flat and row-major: frame t of filter row r is at r * 998 + t. The shape check
    // is an EXPECT because gtest's ASSERT works only in functions returning void.
    std::vector<float> fbank(const std::vector<float> &window) {
        if (!fbank_)
            fbank_ = load(writeFbankModel, "FBank.mlmodelc");
        const MLMultiArray features = predict(*fbank_, {{"audio", arrayOf({1, 1, kWindow}, window)}}, "fbank_features");
        EXPECT_EQ(features.shape(), (std::vector<std::int64_t>{1, 1, 80, 998}));
        return valuesOf(features);
    }

    std::vector<float> embed(const std::vector<float> &features, double fromSeconds, double toSeconds) {
        if (!embedding_)
            embedding_ = load(writeEmbeddingModel, "Embedding.mlmodelc");
        // A frame counts only if it lies wholly inside the span. For 1.0 to 4.0 s that selects
        // frames 59 to 234: frame 58 starts at 0.985 s, and frame 235 ends at 4.007 s.
        std::vector<float> weights(kFrames, 0.0F);
        for (std::int64_t f = 0; f < kFrames; ++f)
            weights[static_cast<std::size_t>(f)] =
                f * kFrameSeconds >= fromSeconds && (f + 1) * kFrameSeconds <= toSeconds;
        const MLMultiArray out = predict(
            *embedding_,
            {{"fbank_features", arrayOf({1, 1, 80, 998}, features)}, {"weights", arrayOf({1, kFrames}, weights)}},
            "embedding");
        EXPECT_EQ(out.shape(), (std::vector<std::int64_t>{1, 256}));
        return valuesOf(out);
    }

    // Declared first so that it is destroyed last, after the models loaded from it have been
    // released.
    sonvale::testing::TemporaryDirectory folder_;
    std::shared_ptr<MLModel> fbank_;
    std::shared_ptr<MLModel> embedding_;
};

// The 0.0 start value makes the sums run in double. A vector of zeros gives NaN, which fails every
// comparison, so an empty embedding cannot pass a check.
double cosine(const std::vector<float> &a, const std::vector<float> &b) {
    const double dot = std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
    const double aa = std::inner_product(a.begin(), a.end(), a.begin(), 0.0);
    const double bb = std::inner_product(b.begin(), b.end(), b.begin(), 0.0);
    return dot / std::sqrt(aa * bb);
}

// The powerset class a script expects at a time: 0 silence, 1 low voice, 2 high voice, 4 both.
int expectedClass(const std::vector<VoiceTurn> &turns, double seconds) {
    // Turn ends are exclusive. In the first script below, 4.0 s lies in both turns and gives 4,
    // 6.0 s gives 2 and 8.0 s gives 0; class 3 is never returned.
    bool low = false, high = false;
    for (const VoiceTurn &turn : turns)
        if (seconds >= turn.startSeconds && seconds < turn.endSeconds)
            (turn.voice == ToneVoice::low ? low : high) = true;
    return low && high ? 4 : low ? 1 : high ? 2 : 0;
}

TEST_F(StandInModels, SegmentationFollowsTheScriptToWithinOneFrameInEveryWindowOfABatch) {
    const std::vector<std::vector<VoiceTurn>> scripts{
        {{ToneVoice::low, 0.0, 5.0}, {ToneVoice::high, 3.5, 7.25}},
        {{ToneVoice::high, 1.0, 4.0}, {ToneVoice::low, 6.0, 10.0}},
        {},
    };
    std::vector<float> batch;
    for (const auto &script : scripts) {
        const auto window = renderVoiceTurns(script, 10.0);
        batch.insert(batch.end(), window.begin(), window.end());
    }
    const auto model = load(writeSegmentationModel, "Segmentation.mlmodelc");
    const auto batchSize = static_cast<std::int64_t>(scripts.size());
    const MLMultiArray segments = predict(*model, {{"audio", arrayOf({batchSize, 1, kWindow}, batch)}}, "segments");
    ASSERT_EQ(segments.shape(), (std::vector<std::int64_t>{batchSize, kFrames, 7}));

    const std::vector<float> scores = valuesOf(segments);
    for (std::size_t w = 0; w < scripts.size(); ++w) {
        for (std::int64_t f = 0; f < kFrames; ++f) {
            // A frame may take either side of a change that lies within one frame of it.
            const double start = f * kFrameSeconds;
            const int before = expectedClass(scripts[w], start - kFrameSeconds);
            const int after = expectedClass(scripts[w], start + 2 * kFrameSeconds);
            // Scores are laid out as window, frame, class: frame 10 of window 1 starts at (589 +
            // 10) * 7 = 4193.
            const float *row = scores.data() + (static_cast<std::int64_t>(w) * kFrames + f) * 7;
            const int winner = static_cast<int>(std::max_element(row, row + 7) - row);
            if (before == after)
                EXPECT_EQ(winner, before) << "window " << w << " frame " << f;
            else
                EXPECT_TRUE(winner == before || winner == after) << "window " << w << " frame " << f;
        }
    }
}

TEST_F(StandInModels, EmbeddingsKeepTheVoicesApartAndIgnoreAnOffsetOfEveryFilterRow) {
    const auto features = fbank(renderVoiceTurns({{ToneVoice::low, 0.5, 4.5}, {ToneVoice::high, 5.0, 9.5}}, 10.0));
    // Both spans stay half a second inside their turns, so that neither embedding picks up silence
    // or the other voice.
    const auto low = embed(features, 1.0, 4.0);
    const auto high = embed(features, 5.5, 9.0);
    EXPECT_LT(cosine(low, high), 0.1);

    // The same voice later in a recording (other phases of its glide) and alone in its window.
    std::vector<VoiceTurn> later{{ToneVoice::low, 0.0, 33.0}};
    auto recording = renderVoiceTurns(later, 33.0);
    // The last 10 s of the 33 s, so the window begins at 23 s into the turn.
    const std::vector<float> tail(recording.end() - kWindow, recording.end());
    EXPECT_GT(cosine(low, embed(fbank(tail), 0.0, 10.0)), 0.9);

    // The extractor re-centres every row on its own mean; the embedding must not move.
    auto shifted = features;
    // The offset differs by row, from 0.5 at row 0 to 8.4 at row 79, but is constant over a row's
    // frames, just as subtracting a row mean would be.
    for (std::size_t row = 0; row < 80; ++row)
        for (std::size_t frame = 0; frame < 998; ++frame)
            shifted[row * 998 + frame] -= 0.5F + 0.1F * static_cast<float>(row);
    const auto shiftedLow = embed(shifted, 1.0, 4.0);
    EXPECT_GT(cosine(low, shiftedLow), 0.999);
}

TEST_F(StandInModels, FbankOfSilenceIsTheFloorAndAToneRaisesOnlyRowsNearIt) {
    const auto silent = fbank(std::vector<float>(kWindow, 0.0F));
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return std::fabs(v) < 1e-3F; }));

    const auto voiced = fbank(renderVoiceTurns({{ToneVoice::high, 0.0, 10.0}}, 10.0));
    const Band band = bandOf(ToneVoice::high);
    for (std::size_t row = 0; row < 80; ++row) {
        // Row centres are spaced evenly on a logarithmic scale from 100 Hz at row 0 to 4000 Hz at
        // row 79.
        const double centre = 100.0 * std::pow(40.0, static_cast<double>(row) / 79.0);
        // The peak over all frames is used because the tone glides and may excite a given row only
        // part of the time.
        const float peak = *std::max_element(voiced.begin() + static_cast<std::ptrdiff_t>(row * 998),
                                             voiced.begin() + static_cast<std::ptrdiff_t>((row + 1) * 998));
        // Rows between 100 Hz inside a band edge and 300 Hz outside it are left unchecked, since
        // the tone may reach them partially.
        if (centre < band.lowHz - 300 || centre > band.highHz + 300) {
            EXPECT_LT(peak, 2.0F) << "row " << row << " at " << centre << " Hz";
        } else if (centre > band.lowHz + 100 && centre < band.highHz - 100) {
            EXPECT_GT(peak, 8.0F) << "row " << row << " at " << centre << " Hz";
        }
    }
}

TEST_F(StandInModels, PldaProjectsEachRowOfABatchAfterScalingItToUnitLength) {
    // The two vectors share no nonzero position, so they are orthogonal before the projection, and
    // the cosine check below expects them to stay so.
    std::vector<float> low(256, 0.0F), high(256, 0.0F);
    for (std::size_t d = 0; d < 128; ++d) {
        low[d] = 1.0F + 0.1F * static_cast<float>(d % 7);
        high[128 + d] = 2.0F;
    }
    // The batch holds low, five times low, and high. Scaling to unit length must make the first
    // two rows of the result equal.
    std::vector<float> batch = low;
    for (float v : low)
        batch.push_back(5.0F * v);
    batch.insert(batch.end(), high.begin(), high.end());

    const auto model = load(writePldaRhoModel, "PldaRho.mlmodelc");
    const MLMultiArray rho = predict(*model, {{"embeddings", arrayOf({3, 256}, batch)}}, "rho");
    ASSERT_EQ(rho.shape(), (std::vector<std::int64_t>{3, 128}));
    const auto values = valuesOf(rho);
    const std::vector<float> first(values.begin(), values.begin() + 128);
    const std::vector<float> scaled(values.begin() + 128, values.begin() + 256);
    const std::vector<float> other(values.begin() + 256, values.end());
    for (std::size_t d = 0; d < 128; ++d)
        EXPECT_NEAR(first[d], scaled[d], 1e-4F) << d;
    EXPECT_NEAR(cosine(first, other), 0.0, 1e-6);
    // The squared length of a projected row is held to about 200, which also rules out an output
    // that is merely zero.
    EXPECT_NEAR(std::inner_product(first.begin(), first.end(), first.begin(), 0.0), 200.0, 20.0);
}

TEST_F(StandInModels, RealSizeCopiesRunWithTheFeatureShapesOfTheStandIns) {
    RandomWeights random(7);
    writeRealSizeSegmentationModel(folder_ / "Segmentation.mlmodelc", random);
    writeRealSizeEmbeddingModel(folder_ / "Embedding.mlmodelc", random);
    writeRealSizePldaRhoModel(folder_ / "PldaRho.mlmodelc", random);
    const auto window = renderVoiceTurns({{ToneVoice::low, 0.0, 10.0}}, 10.0);

    const auto segmentation = MLModel::load(folder_ / "Segmentation.mlmodelc");
    std::vector<float> pair = window;
    pair.insert(pair.end(), window.begin(), window.end());
    const auto segments = predict(*segmentation, {{"audio", arrayOf({2, 1, kWindow}, pair)}}, "segments");
    ASSERT_EQ(segments.shape(), (std::vector<std::int64_t>{2, kFrames, 7}));
    const auto scores = valuesOf(segments);
    // The middle frame of the second window, row 589 + 294 = 883, about 5 s in. The low voice
    // speaks throughout, so class 1 must win there, in the second batch entry too.
    const float *middle = scores.data() + (kFrames + kFrames / 2) * 7;
    EXPECT_EQ(std::max_element(middle, middle + 7) - middle, 1) << "decisions follow the stand-in";

    const auto embedding = MLModel::load(folder_ / "Embedding.mlmodelc");
    const auto features = fbank(window);
    const auto embedded = predict(*embedding,
                                  {{"fbank_features", arrayOf({1, 1, 80, 998}, features)},
                                   {"weights", arrayOf({1, kFrames}, std::vector<float>(kFrames, 1.0F))}},
                                  "embedding");
    ASSERT_EQ(embedded.shape(), (std::vector<std::int64_t>{1, 256}));
    const auto values = valuesOf(embedded);
    // With random weights the values themselves mean nothing, so only their being finite is
    // checked before they go on to the PLDA model.
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); }));

    const auto plda = MLModel::load(folder_ / "PldaRho.mlmodelc");
    std::vector<float> two = values;
    two.insert(two.end(), values.begin(), values.end());
    EXPECT_EQ(predict(*plda, {{"embeddings", arrayOf({2, 256}, two)}}, "rho").shape(),
              (std::vector<std::int64_t>{2, 128}));
}

} // namespace
} // namespace sonvale::standins
