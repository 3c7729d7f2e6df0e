/*
 * Runs KokoroAneSynthesizer over a chain of seven scripted stage models and checks what each stage
 * receives, what the result holds and where the chain stops on bad input. FakeChain derives its
 * output shapes from its inputs, so token and frame counts carry through from input ids to audio
 * samples. The fixture seeds a folder, gives the doubles to the loader and loads the store before
 * each test. A test that replaces a double must hand the models to the loader again, clean up the
 * store and reload it, because the store gets its models at load time.
 */
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "KokoroStoreFixture.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneStage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvale {
namespace {

using platform::ml::MLMultiArray;
using Type = platform::ml::MLMultiArrayDataType;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScriptedModel;
using Arrays = ScriptedModel::Arrays;
using Shape = std::vector<std::int64_t>;

// Matches the doubles: prosody gives 2 pitch values per frame and noise gives 300 samples per
// value, so 2 * 300 = 600.
constexpr std::int64_t kSamplesPerFrame = 600;

// Element k holds start + k, so a value shows its position. filled({1, 3}, 1) holds 1, 2, 3.
MLMultiArray filled(const Shape &shape, float start, Type type = Type::float32) {
    MLMultiArray array(shape, type);
    for (std::int64_t k = 0; k < array.count(); ++k)
        array.setValue(k, start + static_cast<float>(k));
    return array;
}

// Sums the durations into a frame count: the default {2, 3, 1} gives 6.
std::int64_t framesOf(const MLMultiArray &predDur) {
    std::int64_t total = 0;
    for (const float value : predDur.toFloats())
        total += static_cast<std::int64_t>(value);
    return total;
}

// Doubles of the seven stages with the shapes of the real chain; `durations` is what postAlbert predicts.
class FakeChain {
public:
    // The postAlbert script captures `this` and reads `durations` on each call. Tests can thus
    // change the durations without reloading the store, but the chain must stay where it is while
    // its scripts are in use.
    FakeChain() {
        set(KokoroAneStage::albert, [](const Arrays &in, std::size_t) {
            return Arrays{{"bert_dur", filled({1, in.at("input_ids").shape()[1], 4}, 1)}};
        });
        set(KokoroAneStage::postAlbert, [this](const Arrays &in, std::size_t) {
            const auto tokens = in.at("input_ids").shape()[1];
            return Arrays{{"duration", testing::arrayOf({1, static_cast<std::int64_t>(durations.size())}, durations)},
                          {"d", filled({1, tokens, 2}, 0.5F)},
                          {"t_en", filled({1, 2, tokens}, 2)}};
        });
        set(KokoroAneStage::alignment, [](const Arrays &in, std::size_t) {
            const auto frames = framesOf(in.at("pred_dur"));
            return Arrays{{"en", filled({1, 2, frames}, 3)}, {"asr", filled({1, 2, frames}, 4)}};
        });
        set(KokoroAneStage::prosody, [](const Arrays &in, std::size_t) {
            // Two values per frame: 6 frames give 12 entries in both F0 and N.
            const auto frames = in.at("en").shape()[2];
            return Arrays{{"F0", filled({1, 2 * frames}, 100)}, {"N", filled({1, 2 * frames}, 0.25F)}};
        });
        set(KokoroAneStage::noise, [](const Arrays &in, std::size_t) {
            // With 12 pitch values this gives 12 * 300 = 3600 samples.
            const auto samples = in.at("F0_curve").shape()[1] * 300;
            return Arrays{{"x_source_0", filled({1, 1, samples}, 0)}, {"x_source_1", filled({1, 1, samples}, 1)}};
        });
        set(KokoroAneStage::vocoder, [](const Arrays &in, std::size_t) {
            return Arrays{{"x_pre", filled(in.at("x_source_0").shape(), 0.125F)}};
        });
        set(KokoroAneStage::tail, [](const Arrays &in, std::size_t) {
            // Flattens whatever shape arrives into one row. The ramp starts at -1, which the test
            // of the result recognises as its first sample.
            return Arrays{{"audio", filled({1, in.at("x_pre").count()}, -1)}};
        });
    }

    // Puts a new double in the map. A store that is already loaded keeps the old one until it is
    // reloaded from an updated loader.models, while model() and callsOf() look at the new one at
    // once.
    void set(KokoroAneStage stage, ScriptedModel::Script script) {
        models[std::string(stage.bundleName())] =
            std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, std::move(script));
    }
    const ScriptedModel &model(KokoroAneStage stage) const { return *models.at(std::string(stage.bundleName())); }

    // Three durations although the fixture sends four tokens, so a test can tell whether the
    // alignment input takes its length from the prediction or from the ids.
    std::vector<float> durations{2, 3, 1};
    std::map<std::string, std::shared_ptr<ScriptedModel>> models;
};

class KokoroAneSynthesizerTest : public testing::KokoroHubTest {
protected:
    // The order matters: the loader looks the doubles up while loading, and without them it would
    // hand out models that return no outputs.
    KokoroAneSynthesizerTest() {
        seedLanguageFolder("ANE");
        loader.models = chain.models;
        store.loadIfNeeded();
    }

    KokoroAneSynthesisResult run(const platform::CancellationToken &cancellation = {}) {
        return KokoroAneSynthesizer::synthesize(ids, styleS, timbre, 1.25F, store, cancellation);
    }
    std::size_t callsOf(KokoroAneStage stage) const { return chain.model(stage).calls().size(); }

    // Returns the caught error for closer checks. When nothing is thrown it records a failure and
    // returns a placeholder, so the test goes on; an exception of another type passes through and
    // fails the test.
    template <typename Action> KokoroAneError errorOf(Action action) {
        try {
            action();
        } catch (const KokoroAneError &error) {
            return error;
        }
        ADD_FAILURE() << "no KokoroAneError";
        return KokoroAneError::modelNotLoaded("none");
    }

    FakeChain chain;
    // Declared before `store`, whose loader function points back at this object; members are built
    // in this order and destroyed in reverse.
    testing::FakeStageLoader loader;
    KokoroAneModelStore store{std::nullopt, KokoroAneComputeUnits::allAne(), KokoroAneVariant::english,
                              loader.loader()};
    std::vector<std::int32_t> ids{0, 5, 7, 0};
    std::vector<float> styleS = std::vector<float>(128, 0.5F);
    std::vector<float> timbre = std::vector<float>(128, -0.5F);
};

TEST(KokoroAneSynthesizerDurations, RoundHalfAwayFromZeroThenClampToOneAndTheCap) {
    struct Case {
        float value;
        std::int32_t frames;
    };
    // 2.5 tells the rounding rule apart, since half-to-even would give 2. 0.4 rounds to 0 and is
    // lifted to 1. 1e30 does not fit in an int32, so the limit has to apply before the conversion
    // to an integer.
    for (const Case entry : {Case{0.4F, 1},
                             {1.5F, 2},
                             {2.5F, 3},
                             {2500.0F, 2000},
                             {-3.0F, 1},
                             {1e30F, 2000},
                             {-1e30F, 1},
                             {0.0F, 1},
                             {1999.5F, 2000}})
        EXPECT_THAT(KokoroAneSynthesizer::predictedDurations({entry.value}), ElementsAre(entry.frames)) << entry.value;
    // No durations stay no durations; the minimum of one frame applies per entry, not to the list.
    EXPECT_TRUE(KokoroAneSynthesizer::predictedDurations({}).empty());
}

TEST_F(KokoroAneSynthesizerTest, StagesGetTheirFeaturesInTheRightTypesAndShapes) {
    const auto result = run();
    using Feature = std::pair<Type, Shape>;
    const auto features = [&](KokoroAneStage stage) {
        std::map<std::string, Feature> seen;
        // at(0) throws if the stage was never called, so a skipped stage fails here and not with
        // an empty map.
        const auto call = chain.model(stage).calls().at(0);
        for (const auto &[name, array] : call.inputs)
            seen.emplace(name, Feature{array.dataType(), array.shape()});
        return seen;
    };
    using Map = std::map<std::string, Feature>;
    EXPECT_EQ(features(KokoroAneStage::albert),
              (Map{{"input_ids", {Type::int32, {1, 4}}}, {"attention_mask", {Type::int32, {1, 4}}}}));
    EXPECT_EQ(features(KokoroAneStage::postAlbert), (Map{{"bert_dur", {Type::float16, {1, 4, 4}}},
                                                         {"input_ids", {Type::int32, {1, 4}}},
                                                         {"style_s", {Type::float16, {1, 128}}},
                                                         {"speed", {Type::float16, {1}}},
                                                         {"attention_mask", {Type::int32, {1, 4}}}}));
    // The predicted floats reach alignment as int32 with the length of the prediction, 3, while
    // `d` and `t_en` keep the token count, 4.
    EXPECT_EQ(features(KokoroAneStage::alignment), (Map{{"pred_dur", {Type::int32, {1, 3}}},
                                                        {"d", {Type::float16, {1, 4, 2}}},
                                                        {"t_en", {Type::float16, {1, 2, 4}}}}));
    EXPECT_EQ(features(KokoroAneStage::prosody),
              (Map{{"en", {Type::float16, {1, 2, 6}}}, {"style_s", {Type::float16, {1, 128}}}}));
    // Noise takes its inputs as float32, yet the vocoder below gets the same pitch curve as
    // float16: the conversion depends on the receiving stage, not on the producer.
    EXPECT_EQ(features(KokoroAneStage::noise),
              (Map{{"F0_curve", {Type::float32, {1, 12}}}, {"style_timbre", {Type::float32, {1, 128}}}}));
    // Prosody's outputs F0 and N arrive here under other names, F0_curve and N_pred.
    EXPECT_EQ(features(KokoroAneStage::vocoder), (Map{{"asr", {Type::float16, {1, 2, 6}}},
                                                      {"F0_curve", {Type::float16, {1, 12}}},
                                                      {"N_pred", {Type::float16, {1, 12}}},
                                                      {"x_source_0", {Type::float16, {1, 1, 3600}}},
                                                      {"x_source_1", {Type::float16, {1, 1, 3600}}},
                                                      {"style_timbre", {Type::float16, {1, 128}}}}));
    EXPECT_EQ(features(KokoroAneStage::tail), (Map{{"x_pre", {Type::float32, {1, 1, 3600}}}}));

    const auto albert = chain.model(KokoroAneStage::albert).calls().at(0);
    EXPECT_EQ(albert.at("input_ids"), (std::vector<float>{0, 5, 7, 0}));
    // The mask is 1 for every position, including the two whose id is 0.
    EXPECT_EQ(albert.at("attention_mask"), (std::vector<float>{1, 1, 1, 1}));
    // 1.25 is exactly representable in float16, so the value can be compared for equality after
    // the conversion.
    EXPECT_EQ(chain.model(KokoroAneStage::postAlbert).calls().at(0).at("speed"), std::vector<float>{1.25F});
    EXPECT_EQ(chain.model(KokoroAneStage::alignment).calls().at(0).at("pred_dur"), (std::vector<float>{2, 3, 1}));

    // 2 + 3 + 1 = 6 frames, at 600 samples each, make 3600 samples.
    EXPECT_EQ(result.samples.size(), 6u * kSamplesPerFrame);
    EXPECT_EQ(result.samples.front(), -1.0F);
    EXPECT_EQ(result.sampleRate, 24000);
    EXPECT_EQ(result.encoderTokens, 4);
    EXPECT_EQ(result.acousticFrames, 6);
    EXPECT_EQ(result.inputIds, ids);
    EXPECT_THAT(result.predictedDurations, ElementsAre(2, 3, 1));
    EXPECT_FALSE(result.normalizedText);
    EXPECT_TRUE(result.phonemes.empty());
    EXPECT_FALSE(result.usedFastVocoder);
    EXPECT_GE(result.timings.albert, 0.0);
    EXPECT_EQ(result.timings.nativeSource, 0.0);
}

TEST_F(KokoroAneSynthesizerTest, OutputsOfAnyTypeOrLayoutArePassedOnAsDenseCopies) {
    chain.set(KokoroAneStage::albert, [](const Arrays &, std::size_t) {
        return Arrays{{"bert_dur", filled({1, 4, 4}, 1, Type::float64)}};
    });
    chain.set(KokoroAneStage::postAlbert, [](const Arrays &, std::size_t) {
        // "t_en" is a transposed view: [1, 2, 4] over storage laid out as [1, 4, 2].
        MLMultiArray tEn({1, 2, 4}, Type::float32, {8, 1, 2});
        // Writes by logical index, not storage position. Logical index 6 is element [0, 1, 2],
        // stored at 1 * 1 + 2 * 2 = 5 in this view.
        for (std::int64_t k = 0; k < 8; ++k)
            tEn.setValue(k, static_cast<float>(k));
        return Arrays{
            {"duration", filled({1, 3}, 1, Type::int32)}, {"d", filled({1, 4, 2}, 7, Type::int32)}, {"t_en", tEn}};
    });
    loader.models = chain.models;
    // loadIfNeeded() would keep the models of a loaded store, so the old doubles are dropped
    // first.
    store.cleanup();
    store.loadIfNeeded();
    run();
    const auto post = chain.model(KokoroAneStage::postAlbert).calls().at(0);
    EXPECT_EQ(post.inputs.at("bert_dur").dataType(), Type::float16);
    // The whole numbers 1 to 16 survive the step from float64 to float16 exactly, so equality
    // holds.
    EXPECT_EQ(post.at("bert_dur"), filled({1, 4, 4}, 1).toFloats());
    const auto alignment = chain.model(KokoroAneStage::alignment).calls().at(0);
    EXPECT_EQ(alignment.at("pred_dur"), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(alignment.at("d"), filled({1, 4, 2}, 7).toFloats());
    // A copy of the raw storage would have come out as 0, 4, 1, 5, 2, 6, 3, 7; this order shows
    // that the strides were followed.
    EXPECT_EQ(alignment.at("t_en"), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Dense row-major strides for [1, 2, 4]: element [0, 1, 2] now sits at 4 + 2 = 6, its logical
    // index.
    EXPECT_EQ(alignment.inputs.at("t_en").strides(), (Shape{8, 4, 1}));
}

TEST_F(KokoroAneSynthesizerTest, TotalFramesUpToTheCapPass) {
    // Each duration is below the cap of 2000 for a single entry, so what is tested here is the
    // sum: 2000 passes and 2001 does not.
    chain.durations = {1000, 1000};
    EXPECT_EQ(run().acousticFrames, 2000);
    chain.durations = {1000, 1001};
    const auto error = errorOf([&] { run(); });
    EXPECT_EQ(error.kind(), KokoroAneErrorCode::acousticFramesExceedCap);
    EXPECT_THAT(error.what(), HasSubstr("T_a=2001 frames > MAX_FRAMES=2000"));
    // The one call belongs to the first run; the second stopped before alignment.
    EXPECT_EQ(callsOf(KokoroAneStage::alignment), 1u);
}

TEST_F(KokoroAneSynthesizerTest, OneNonFiniteDurationStopsTheChain) {
    // Infinity is an error, not a very long duration: 1e30 is cut to 2000 frames, but a value that
    // is not finite is reported with its stage and output name.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        chain.durations = {2, bad, 1};
        const auto error = errorOf([&] { run(); });
        EXPECT_EQ(error.kind(), KokoroAneErrorCode::nonFiniteModelOutput);
        EXPECT_THAT(error.what(), HasSubstr("'postAlbert'"));
        EXPECT_THAT(error.what(), HasSubstr("'duration'"));
    }
    EXPECT_EQ(callsOf(KokoroAneStage::alignment), 0u);
}

TEST_F(KokoroAneSynthesizerTest, WrongStyleLengthsFailBeforeAnyModelStyleSFirst) {
    // Both lengths are wrong at first, so the message shows which one is checked first. Only once
    // style_s is corrected does the error for style_timbre appear.
    styleS.resize(127);
    timbre.resize(3);
    auto error = errorOf([&] { run(); });
    EXPECT_EQ(error.kind(), KokoroAneErrorCode::invalidVoicePack);
    EXPECT_THAT(error.what(), HasSubstr("style_s must be length 128, got 127"));
    styleS.resize(128);
    error = errorOf([&] { run(); });
    EXPECT_THAT(error.what(), HasSubstr("style_timbre must be length 128, got 3"));
    // Zero over both runs: the lengths are checked before the first model is called.
    EXPECT_EQ(callsOf(KokoroAneStage::albert), 0u);
}

TEST_F(KokoroAneSynthesizerTest, MissingOutputIsReportedAsNil) {
    // Leaves out N, so the error has to name the stage, the absent feature and `nil` in place of a
    // shape.
    chain.set(KokoroAneStage::prosody, [](const Arrays &, std::size_t) { return Arrays{{"F0", filled({1, 4}, 0)}}; });
    loader.models = chain.models;
    store.cleanup();
    store.loadIfNeeded();
    const auto error = errorOf([&] { run(); });
    EXPECT_EQ(error.kind(), KokoroAneErrorCode::unexpectedOutputShape);
    EXPECT_THAT(error.what(),
                HasSubstr("'prosody' returned unexpected shape (expected MLMultiArray for 'N', got nil)"));
}

TEST_F(KokoroAneSynthesizerTest, FailedPredictionIsWrappedButCancellationIsNot) {
    chain.set(KokoroAneStage::vocoder, [](const Arrays &, std::size_t call) -> Arrays {
        // The second argument of a script counts the calls of that double from 0, so the first run
        // meets an ordinary failure and the second a cancellation.
        if (call == 0)
            throw std::runtime_error("vocoder exploded");
        throw platform::CancellationError();
    });
    loader.models = chain.models;
    store.cleanup();
    store.loadIfNeeded();
    const auto error = errorOf([&] { run(); });
    EXPECT_EQ(error.kind(), KokoroAneErrorCode::predictionFailed);
    EXPECT_THAT(error.what(), HasSubstr("'vocoder' failed: vocoder exploded"));
    // The wrapper keeps the original exception alongside the text taken from it.
    EXPECT_TRUE(error.underlying());
    EXPECT_THROW(run(), platform::CancellationError);
}

TEST_F(KokoroAneSynthesizerTest, CancellationBetweenStagesRunsNoLaterStage) {
    platform::CancellationSource source;
    chain.set(KokoroAneStage::alignment, [&source](const Arrays &in, std::size_t) {
        // Cancels from inside a running stage, which still returns complete outputs. Nothing but
        // the check before the next stage can then end the run.
        source.cancel();
        const auto frames = framesOf(in.at("pred_dur"));
        return Arrays{{"en", filled({1, 2, frames}, 3)}, {"asr", filled({1, 2, frames}, 4)}};
    });
    loader.models = chain.models;
    store.cleanup();
    store.loadIfNeeded();
    EXPECT_THROW(run(source.token()), platform::CancellationError);
    EXPECT_EQ(callsOf(KokoroAneStage::alignment), 1u);
    EXPECT_EQ(callsOf(KokoroAneStage::prosody), 0u);
}

TEST_F(KokoroAneSynthesizerTest, CleanedUpStoreFailsAtTheFirstStage) {
    // synthesize() does not load the store itself: with the models gone, the request for the first
    // one fails and names its bundle.
    store.cleanup();
    const auto error = errorOf([&] { run(); });
    EXPECT_EQ(error.kind(), KokoroAneErrorCode::modelNotLoaded);
    EXPECT_THAT(error.what(), HasSubstr("'KokoroAlbert.mlmodelc'"));
}

} // namespace
} // namespace sonvale
