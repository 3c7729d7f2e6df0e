/*
 * Runs CtcKeywordSpotter against scripted mel and encoder models, so that windowing, length rules,
 * log-softmax and term detection can be checked with exact numbers. Audio goes into the mel
 * double, its arrays go on to the encoder double, and the logits that one returns come back as
 * log-probabilities; the tests compare both the result and the inputs the doubles recorded. A test
 * sets the fields of Doubles first and then calls spotter(), because the mel description is fixed
 * at that point. The detection and log-softmax tests skip the models and pass in rows of numbers
 * directly.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcKeywordSpotter.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <optional>

namespace sonvale {
namespace {

using platform::ml::MLModelDescription;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::ScriptedModel;
using LogProbs = CtcKeywordSpotter::LogProbs;

constexpr int kClasses = 4;
constexpr int kBlank = 3;

MLModelDescription describedAudio(std::optional<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>> audio) {
    MLModelDescription description;
    if (audio) {
        auto feature = ScriptedModel::arrayFeature("audio", audio->first);
        feature.multiArrayConstraint->dataType = audio->second;
        description.inputDescriptionsByName.emplace("audio", feature);
    }
    return description;
}

// The CTC head's logits for one window: frame t favours class (t + window) % 3, the blank sits at 0.
float logit(std::int64_t t, std::int64_t v, std::size_t window) {
    if (v == kBlank)
        return 0.0F;
    // The sum wraps over the three token classes, so the blank is never favoured: frame 4 of
    // window 1 gives (4 + 1) % 3 = 2, and class 2 gets 2.0 while classes 0 and 1 get -1.0.
    return v == (t + static_cast<std::int64_t>(window)) % 3 ? 2.0F : -1.0F;
}

// The scripts capture this, so an object must stay in place and outlive every spotter made from
// it; a copy would carry scripts that still read the original's fields.
struct Doubles {
    enum class Layout { framesFirst, classesFirst, rank2 };
    std::optional<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>> audio;
    std::vector<std::int64_t> melShape{1, 8, 10};
    std::optional<float> melLength;
    bool melFeatures = true;
    std::int64_t frames = 188;
    Layout layout = Layout::framesFirst;
    MLMultiArrayDataType ctcType = MLMultiArrayDataType::float32;
    const char *ctcName = "ctc_head_raw_output";

    std::shared_ptr<ScriptedModel> mel;
    ScriptedModel::Script melScript = [this](const ScriptedModel::Arrays &, std::size_t) {
        ScriptedModel::Arrays out;
        if (melFeatures)
            out.emplace("melspectrogram_features", MLMultiArray(melShape, MLMultiArrayDataType::float32));
        if (melLength)
            out.emplace("mel_length", testing::arrayOf({1}, {*melLength}, MLMultiArrayDataType::int32));
        return out;
    };
    std::shared_ptr<ScriptedModel> encoder =
        std::make_shared<ScriptedModel>(MLModelDescription{}, [this](const ScriptedModel::Arrays &, std::size_t call) {
            std::vector<std::int64_t> shape;
            std::vector<float> values;
            if (layout == Layout::rank2) {
                shape = {1, 2};
                values = {0, 0};
            } else if (layout == Layout::framesFirst) {
                shape = {1, frames, kClasses};
                for (std::int64_t t = 0; t < frames; ++t)
                    for (std::int64_t v = 0; v < kClasses; ++v)
                        values.push_back(logit(t, v, call));
            } else {
                // Values must be pushed in the array's own order, last dimension fastest, so here
                // the class loop is outside and the frame loop inside.
                shape = {1, kClasses, 1, frames};
                for (std::int64_t v = 0; v < kClasses; ++v)
                    for (std::int64_t t = 0; t < frames; ++t)
                        values.push_back(logit(t, v, call));
            }
            return ScriptedModel::Arrays{{ctcName, testing::arrayOf(shape, values, ctcType)}};
        });

    // The mel double is made on first use, with the "audio" description the test asked for.
    CtcKeywordSpotter spotter() {
        // Later calls reuse the same double, so its call record spans all spotters of this object,
        // and a change to audio after the first call has no effect.
        if (!mel)
            mel = std::make_shared<ScriptedModel>(describedAudio(audio), melScript);
        return CtcKeywordSpotter(
            CtcModels(mel, encoder, CtcModels::defaultConfiguration(), {}, CtcModelVariant::ctc110m), kBlank);
    }
};

CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms, int minTermLength = 3) {
    return {std::move(terms), 0.5F, -12.0F, 0.52F, 0.54F, minTermLength};
}

// Values k / 128 with k up to 96 are exact in both float32 and float16. The period of 97 makes
// window starts recognisable: sample 208000 has 208000 % 97 = 32 and so is 0.25, while sample 0 is
// 0.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(i % 97) / 128.0F;
    return samples;
}

TEST(CtcKeywordSpotterTest, AudioArrayFollowsTheMelModelsDeclaredInput) {
    using Audio = std::optional<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>;
    // A declared type other than the two float types is not followed: int32 still expects a
    // float32 array, though the declared shape is kept.
    const struct {
        Audio declared;
        std::vector<std::int64_t> shape;
        MLMultiArrayDataType type;
    } cases[] = {
        {std::nullopt, {240000}, MLMultiArrayDataType::float32},
        {Audio{{{240000}, MLMultiArrayDataType::float16}}, {240000}, MLMultiArrayDataType::float16},
        {Audio{{{1, 240000}, MLMultiArrayDataType::float32}}, {1, 240000}, MLMultiArrayDataType::float32},
        {Audio{{{1, 240000}, MLMultiArrayDataType::float16}}, {1, 240000}, MLMultiArrayDataType::float16},
        {Audio{{{1, 240000}, MLMultiArrayDataType::int32}}, {1, 240000}, MLMultiArrayDataType::float32},
    };
    const std::vector<float> samples = ramp(1000);
    for (const auto &c : cases) {
        Doubles doubles;
        doubles.audio = c.declared;
        // An empty vocabulary does not stop the models from running, since the log-probabilities
        // are a result of their own; the tests of the audio path rely on that.
        doubles.spotter().spotKeywordsWithLogProbs(samples, vocabularyOf({}));
        const auto calls = doubles.mel->calls();
        ASSERT_EQ(calls.size(), 1U);
        const MLMultiArray &audio = calls[0].inputs.at("audio");
        EXPECT_EQ(audio.shape(), c.shape);
        EXPECT_EQ(audio.dataType(), c.type);
        const auto &values = calls[0].at("audio");
        // Index 999 holds the last real sample, 29 / 128, and the values checked after it are zero
        // padding up to 240000. The leading dimension of 1 does not move these flat indices.
        EXPECT_NEAR(values[999], samples[999], 1e-3);
        EXPECT_EQ(values[1000], 0.0F);
        EXPECT_EQ(values.back(), 0.0F);
        EXPECT_EQ(calls[0].at("audio_length"), std::vector<float>{1000.0F});
        EXPECT_EQ(calls[0].inputs.at("audio_length").dataType(), MLMultiArrayDataType::int32);
    }
}

TEST(CtcKeywordSpotterTest, MelLengthRulesAndEncoderInputs) {
    const struct {
        std::vector<std::int64_t> melShape;
        std::optional<float> reported;
        float expected;
    } cases[] = {
        {{1, 80, 1501}, 90.0F, 90.0F},
        {{1, 80, 1501}, std::nullopt, 1501.0F},
        {{1, 128, 1501, 1}, 90.0F, 1501.0F}, // rank 4: the frame dimension wins
        {{1, 128, 1501, 1}, std::nullopt, 1501.0F},
    };
    // In both ranks the frame count is dimension 2, so the fallback reads 1501 from {1, 80, 1501}
    // and from {1, 128, 1501, 1} alike.
    for (const auto &c : cases) {
        Doubles doubles;
        doubles.melShape = c.melShape;
        doubles.melLength = c.reported;
        doubles.spotter().spotKeywordsWithLogProbs(ramp(240000), vocabularyOf({}));
        const auto calls = doubles.encoder->calls();
        ASSERT_EQ(calls.size(), 1U);
        EXPECT_EQ(calls[0].at("mel_length"), std::vector<float>{c.expected});
        EXPECT_EQ(calls[0].inputs.at("melspectrogram_features").shape(), c.melShape);
        EXPECT_EQ(calls[0].inputs.at("input_1").shape(), (std::vector<std::int64_t>{1, 1, 1, 1}));
        EXPECT_EQ(calls[0].inputs.at("input_1").dataType(), MLMultiArrayDataType::float16);
        EXPECT_EQ(calls[0].at("input_1"), std::vector<float>{1.0F});
    }
}

TEST(CtcKeywordSpotterTest, BothCtcLayoutsInFloat16GiveTheSameLogProbabilities) {
    std::vector<LogProbs> results;
    for (const auto layout : {Doubles::Layout::framesFirst, Doubles::Layout::classesFirst}) {
        for (const char *name : {"ctc_head_raw_output", "ctc_head_output"}) {
            Doubles doubles;
            doubles.layout = layout;
            doubles.ctcType = MLMultiArrayDataType::float16;
            doubles.ctcName = name;
            const auto result = doubles.spotter().spotKeywordsWithLogProbs(ramp(240000), vocabularyOf({}));
            EXPECT_EQ(result.totalFrames, 188);
            EXPECT_DOUBLE_EQ(result.frameDuration, 240000.0 / 188 / 16000);
            results.push_back(result.logProbs);
        }
    }
    // Every row holds the logits 2, -1, -1 and 0, so the sum of exponentials is about 7.389 +
    // 0.736 + 1 = 9.125 and the top value is 2 - 2.211 = -0.211.
    const float expectedTop = 2.0F - std::log(std::exp(2.0F) + 2 * std::exp(-1.0F) + 1.0F);
    for (const auto &logProbs : results) {
        ASSERT_EQ(logProbs.size(), 188U);
        for (const std::size_t t : {0U, 1U, 187U}) {
            const auto &row = logProbs[t];
            ASSERT_EQ(row.size(), static_cast<std::size_t>(kClasses));
            EXPECT_NEAR(row[t % 3], expectedTop, 1e-5F) << t;
            const float total = std::accumulate(row.begin(), row.end(), 0.0F,
                                                [](float sum, float value) { return sum + std::exp(value); });
            EXPECT_NEAR(total, 1.0F, 1e-5F);
        }
    }
}

TEST(CtcKeywordSpotterTest, AShortWindowKeepsItsShareOfFrames) {
    Doubles doubles;
    // The encoder double answers with 188 frames whatever the audio length, so the cut is the
    // spotter's: 188 * 100000 / 240000 = 78.33, rounded up to 79. The remaining frames lie over
    // padding.
    const auto result = doubles.spotter().spotKeywordsWithLogProbs(ramp(100000), vocabularyOf({}));
    EXPECT_EQ(result.totalFrames, 79);
    EXPECT_EQ(result.logProbs.size(), 79U);
    EXPECT_DOUBLE_EQ(result.frameDuration, 100000.0 / 79 / 16000);

    // The second spotter shares the first one's mel double, so one recorded call in total means
    // this run added none.
    const auto none = doubles.spotter().spotKeywordsWithLogProbs({}, vocabularyOf({}));
    EXPECT_TRUE(none.logProbs.empty());
    EXPECT_EQ(none.frameDuration, 0.0);
    EXPECT_EQ(doubles.mel->calls().size(), 1U) << "empty audio runs no model";
}

TEST(CtcKeywordSpotterTest, LongAudioRunsOverlappingWindowsJoinedByLogMeanExp) {
    Doubles doubles;
    // One sample more than a window is enough for a second one. It starts 32000 samples before the
    // end of the first, at 208000, and so holds 240001 - 208000 = 32001 real samples.
    std::vector<float> samples = ramp(240001);
    const auto result = doubles.spotter().spotKeywordsWithLogProbs(samples, vocabularyOf({}));
    const auto calls = doubles.mel->calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].at("audio_length"), std::vector<float>{240000.0F});
    EXPECT_EQ(calls[1].at("audio_length"), std::vector<float>{32001.0F});
    EXPECT_EQ(calls[1].at("audio")[0], samples[208000]);
    EXPECT_EQ(calls[1].at("audio")[32000], samples[240000]);

    // 188 frames make 25 overlap frames; the second window keeps 26 frames, 25 of them averaged.
    EXPECT_EQ(result.totalFrames, 189);
    // The duration comes from the full first window; dividing 240001 samples by the 189 joined
    // frames would give a different value.
    EXPECT_DOUBLE_EQ(result.frameDuration, 240000.0 / 188 / 16000);
    const auto window = [](std::size_t t, std::size_t w) {
        std::vector<float> row(kClasses);
        for (std::size_t v = 0; v < row.size(); ++v)
            row[v] = logit(static_cast<std::int64_t>(t), static_cast<std::int64_t>(v), w);
        return CtcKeywordSpotter::applyLogSoftmax({row}, kBlank, 1.0F, 0.0F)[0];
    };
    for (std::size_t v = 0; v < kClasses; ++v) {
        EXPECT_NEAR(result.logProbs[162][v], window(162, 0)[v], 1e-6F) << "before the overlap";
        // Probabilities are averaged, not their logarithms. The first shared frame is 188 - 25 =
        // 163, which meets frame 0 of the second window, and 187 meets frame 24.
        const float mean = std::log((std::exp(window(163, 0)[v]) + std::exp(window(0, 1)[v])) / 2);
        EXPECT_NEAR(result.logProbs[163][v], mean, 1e-5F);
        const float lastMean = std::log((std::exp(window(187, 0)[v]) + std::exp(window(24, 1)[v])) / 2);
        EXPECT_NEAR(result.logProbs[187][v], lastMean, 1e-5F);
        EXPECT_NEAR(result.logProbs[188][v], window(25, 1)[v], 1e-6F) << "appended after the overlap";
    }
}

TEST(CtcKeywordSpotterTest, FailuresNameWhatIsMissing) {
    // Returns the message so each case can compare it whole; a run that throws nothing yields "no
    // failure" and fails that comparison, and another exception type ends the test as a failure.
    const auto failure = [](const std::function<void(Doubles &)> &setUp) {
        Doubles doubles;
        setUp(doubles);
        try {
            doubles.spotter().spotKeywordsWithLogProbs(ramp(16000), vocabularyOf({}));
        } catch (const ASRError &error) {
            EXPECT_EQ(error.kind(), ASRErrorCode::processingFailed);
            return std::string(error.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(failure([](Doubles &d) { d.melFeatures = false; }),
              "ASR processing failed: Missing melspectrogram_features from CTC MelSpectrogram model");
    EXPECT_EQ(failure([](Doubles &d) { d.melLength = 0.0F; }),
              "ASR processing failed: Invalid mel_length for CTC encoder input");
    // An empty shape has no frame dimension to fall back on, so no length results and the message
    // is the same as for a reported length of 0.
    EXPECT_EQ(failure([](Doubles &d) { d.melShape = {}; }),
              "ASR processing failed: Invalid mel_length for CTC encoder input");
    EXPECT_EQ(failure([](Doubles &d) { d.ctcName = "logits"; }),
              "ASR processing failed: Missing CTC head output from encoder model (expected ctc_head_raw_output or "
              "ctc_head_output)");
    EXPECT_EQ(failure([](Doubles &d) { d.layout = Doubles::Layout::rank2; }),
              "ASR processing failed: Unexpected CTC output rank: [1, 2]");
}

// Frame t emits class ids[t] with log-probability `each`; everything else, the blank included, is far
// below.
LogProbs tokenFrames(const std::vector<int> &ids, float each, int classes = 8) {
    LogProbs rows;
    for (const int id : ids) {
        // Rows are not normalised; -60 only has to be so far below that no path through a wrong
        // class can win.
        std::vector<float> row(static_cast<std::size_t>(classes), -60.0F);
        row[static_cast<std::size_t>(id)] = each;
        rows.push_back(row);
    }
    return rows;
}

TEST(CtcKeywordSpotterTest, DetectionThresholdsTermLengthAndTokenChoice) {
    Doubles doubles;
    const CtcKeywordSpotter spotter = doubles.spotter();
    const LogProbs five = tokenFrames({0, 1, 2, 3, 4}, -11.0F);
    const CustomVocabularyTerm fiveTokens("quintet", std::nullopt, std::nullopt, std::nullopt,
                                          std::vector<int>{0, 1, 2, 3, 4});
    const CustomVocabularyTerm threeTokens("trio", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{0, 1, 2});
    // The stated minimum is loosened for the longer term: five tokens turn -8 into -10, which a
    // score of -11 still misses. The score is per token, not a sum, or five tokens would give -55.
    // With three tokens, -11 against -11 passes, so the limit is inclusive.
    const struct {
        CustomVocabularyTerm term;
        std::optional<float> minScore;
        bool found;
    } cases[] = {
        {fiveTokens, -10.0F, true},                                     // threshold -12 for five tokens
        {fiveTokens, -8.0F, false},                                     // threshold -10
        {fiveTokens, std::nullopt, true}, {threeTokens, -10.0F, false}, // three tokens keep -10
        {threeTokens, -11.0F, true},
    };
    for (const auto &c : cases) {
        const auto result = spotter.spotKeywordsFromLogProbs(five, 0.08, vocabularyOf({c.term}), c.minScore);
        EXPECT_EQ(result.detections.size(), c.found ? 1U : 0U) << c.term.text() << " " << c.minScore.value_or(0);
    }
    const auto found = spotter.spotKeywordsFromLogProbs(five, 0.08, vocabularyOf({threeTokens}), -11.0F);
    ASSERT_EQ(found.detections.size(), 1U);
    EXPECT_EQ(found.detections[0].startFrame, 0);
    // The end is exclusive: tokens on frames 0, 1 and 2 end at frame 3, which is 0.24 seconds.
    EXPECT_EQ(found.detections[0].endFrame, 3);
    EXPECT_DOUBLE_EQ(found.detections[0].endTime, 3 * 0.08);
    EXPECT_EQ(found.detections[0].totalFrames, 5);
    EXPECT_EQ(found.detections[0].term, threeTokens);

    // Too short a text, no ids, and CTC ids before the caller's own ids.
    const CustomVocabularyTerm shortTerm("ab", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{0});
    const CustomVocabularyTerm noIds("plain");
    const CustomVocabularyTerm both("both", std::nullopt, std::nullopt, std::vector<int>{0, 1}, std::vector<int>{3, 4});
    const auto chosen = spotter.spotKeywordsFromLogProbs(five, 0.08, vocabularyOf({shortTerm, noIds, both}));
    ASSERT_EQ(chosen.detections.size(), 1U);
    // Starting at frame 3 shows that the ids {3, 4} were used; {0, 1} would start at frame 0.
    EXPECT_EQ(chosen.detections[0].startFrame, 3);
    // The limit counts the text's characters, not tokens: "ab" has one token id and passes once
    // the minimum is 2.
    EXPECT_EQ(spotter.spotKeywordsFromLogProbs(five, 0.08, vocabularyOf({shortTerm}, 2)).detections.size(), 1U);

    const auto empty = spotter.spotKeywordsFromLogProbs({}, 0.08, vocabularyOf({threeTokens}));
    EXPECT_EQ(empty.frameDuration, 0.0);
    EXPECT_EQ(empty.totalFrames, 0);
}

TEST(CtcKeywordSpotterTest, LogSoftmaxWithTemperatureAndBlankBias) {
    // Dividing by temperature 2 gives 1, 2 and 0, and norm is about 2.408. The bias is taken off
    // after normalising, so the blank ends at -2.408 - 0.5 = -2.908 and a biased row no longer
    // sums to 1.
    const LogProbs out = CtcKeywordSpotter::applyLogSoftmax({{2.0F, 4.0F, 0.0F}, {}}, 2, 2.0F, 0.5F);
    const float norm = std::log(std::exp(1.0F) + std::exp(2.0F) + 1.0F);
    ASSERT_EQ(out.size(), 2U);
    EXPECT_NEAR(out[0][0], 1.0F - norm, 1e-6F);
    EXPECT_NEAR(out[0][1], 2.0F - norm, 1e-6F);
    EXPECT_NEAR(out[0][2], -norm - 0.5F, 1e-6F);
    EXPECT_TRUE(out[1].empty());
    const LogProbs outside = CtcKeywordSpotter::applyLogSoftmax({{0.0F, 0.0F}}, 5, 1.0F, 0.5F);
    EXPECT_NEAR(outside[0][0], -std::log(2.0F), 1e-6F) << "a blank outside the row is not biased";
}

} // namespace
} // namespace sonvale
