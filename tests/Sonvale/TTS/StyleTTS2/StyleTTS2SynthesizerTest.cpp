/*
 * Runs the synthesizer on scripted stages and inspects what each stage was given, which covers
 * padding, bucket choice, alignment, noise, trimming and error texts. SynthesisRig holds the
 * folder, the doubles and a constant mel, and its run method loads a new store and synthesizes
 * once. The doubles record their inputs across runs, so the call index selects the run. Changes to
 * a stage have to be made before run, because that is when the store takes the doubles from the
 * map.
 */
#include "Sonvale/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "Sonvale/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "StyleTTS2ScriptedStages.hpp"
#include "platform/ml/MLModelError.hpp"
#include "support/ErrorText.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace sonvale {
namespace {
namespace styletts2_synthesizer_test {

using testing::errorOf;

// Consecutive ids let a test read a token's position from its value: idsFrom(3, 10) is 3 to 12.
std::vector<std::int32_t> idsFrom(std::int32_t first, std::size_t count) {
    std::vector<std::int32_t> ids(count);
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

// The folder is declared before the stages because they are constructed from its path, and it is
// therefore destroyed after them. The mel is 3 frames of 80 values, all 0.5, so its mean, and with
// it every value of the reference style, is exactly 0.5.
struct SynthesisRig {
    testing::TemporaryDirectory folder;
    testing::StyleTTS2ScriptedStages stages{folder.path()};
    std::vector<float> mel = std::vector<float>(80 * 3, 0.5F);

    std::vector<float> run(const std::vector<std::int32_t> &ids, std::uint64_t seed = 7) {
        // The arguments after the mel are its frame count, alpha 0.3 and beta 0.7.
        return StyleTTS2Synthesizer(stages.loadedStore()).synthesize(ids, mel, 3, 0.3F, 0.7F, seed);
    }
    const testing::ScriptedModel &stage(const std::string &name) { return *stages.stages.at(name); }
};

TEST(StyleTTS2Synthesizer, RunsTheStagesOnShortSequencesPaddedTo57) {
    SynthesisRig rig;
    testing::LogCapture log;
    const auto ids = idsFrom(3, 10);
    const auto samples = rig.run(ids);

    // 10 tokens of 2 frames: 20 frames, 300 samples each, less the trimmed tail.
    EXPECT_EQ(samples.size(), 300u * 20 - 50);
    // Samples count up from 0, so the last of the 5950 kept must be 5949. That shows the cut was
    // made at the end and not at the start.
    EXPECT_EQ(samples.back(), 300.0F * 20 - 51);
    EXPECT_TRUE(log.contains("StyleTTS2 alignment: 10 tokens \u2192 20 frames"));

    const auto bert = rig.stage("bert").calls().at(0);
    // Positions 10 to 56 are padding, with 0 in both the ids and the mask.
    std::vector<float> tokens(57, 0.0F), mask(57, 0.0F);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        tokens[i] = static_cast<float>(ids[i]);
        mask[i] = 1.0F;
    }
    EXPECT_EQ(bert.at("tokens"), tokens);
    EXPECT_EQ(bert.at("attention_mask"), mask);
    EXPECT_EQ(bert.inputs.at("tokens").dataType(), platform::ml::MLMultiArrayDataType::int32);

    // Unlike BERT, the text encoder gets the 10 tokens without padding.
    const auto text = rig.stage("text_encoder").calls().at(0);
    EXPECT_EQ(text.inputs.at("tokens").shape(), (std::vector<std::int64_t>{1, 10}));
    EXPECT_EQ(text.at("input_lengths"), std::vector<float>{10.0F});

    // d_en is cut to the first N columns of every row.
    const auto duration = rig.stage("duration_predictor").calls().at(0);
    EXPECT_EQ(duration.inputs.at("d_en").shape(), (std::vector<std::int64_t>{1, 2, 10}));
    // Index 10 is channel 1, token 0. Had the cut just kept the first 20 values of the padded [1,
    // 2, 57] array, it would hold 10 instead of 1000.
    EXPECT_EQ(duration.at("d_en")[10], 1000.0F);
    EXPECT_EQ(duration.at("d_en")[19], 1009.0F);

    // The sampler sees bert_dur as [1, T, C_b] and the reference style of the mel's mean.
    const auto sampler = rig.stage("fused_diffusion_sampler").calls().at(0);
    EXPECT_EQ(sampler.inputs.at("embedding").shape(), (std::vector<std::int64_t>{1, 57, 3}));
    EXPECT_EQ(sampler.at("features"), std::vector<float>(256, 0.5F));

    // Text features stretched along the alignment and moved one frame later: frame f shows token (f-1)/2.
    const auto pre = rig.stage("decoder_pre").calls().at(0);
    EXPECT_EQ(pre.inputs.at("asr").shape(), (std::vector<std::int64_t>{1, 2, 20}));
    // The shift repeats the first frame, so token 0 (id 3) fills frames 0 to 2 and token 1 (id 4)
    // starts at frame 3.
    const auto &asr = pre.at("asr");
    EXPECT_EQ(asr[0], 3.0F);
    EXPECT_EQ(asr[1], 3.0F);
    EXPECT_EQ(asr[2], 3.0F);
    EXPECT_EQ(asr[3], 4.0F);
    // Row 1, last frame: (19 - 1) / 2 is token 9 with id 12, plus 100 for the second channel. The
    // shift leaves this last token a single frame.
    EXPECT_EQ(asr[20 + 19], 100.0F + 12.0F);
    EXPECT_EQ(pre.inputs.at("f0_pred").shape(), (std::vector<std::int64_t>{1, 40}));
    const auto upsample = rig.stage("decoder_upsample").calls().at(0);
    EXPECT_EQ(upsample.inputs.at("x_pre").shape(), (std::vector<std::int64_t>{1, 512, 40}));
    EXPECT_EQ(upsample.inputs.at("har_source").shape(), (std::vector<std::int64_t>{1, 1, 6000}));
}

TEST(StyleTTS2Synthesizer, LongerSequencesUseTheirBucket) {
    // The counts sit on both sides of the limits: 57 still fits the base length, 58 is the first
    // to need a bucket, 65 goes past 64 to the next size, 128, and 256 fills the largest.
    const std::pair<std::size_t, std::int64_t> cases[] = {{57, 57}, {58, 64}, {64, 64}, {65, 128}, {256, 256}};
    for (const auto &[count, paddedT] : cases) {
        // A new rig for each case keeps call 0 and the list of opened files free of earlier cases.
        SynthesisRig rig;
        rig.stages.framesPerToken = 1;
        rig.run(idsFrom(1, count));
        EXPECT_EQ(rig.stage("bert").calls().at(0).inputs.at("tokens").shape(), (std::vector<std::int64_t>{1, paddedT}))
            << count;
        const std::string bucketFile = "bert_fp16_t" + std::to_string(paddedT) + ".mlmodelc";
        const bool loadedBucket =
            std::find(rig.stages.opened.begin(), rig.stages.opened.end(), bucketFile) != rig.stages.opened.end();
        // For 57 tokens no file with a t57 suffix may be opened; for the longer cases the bucket
        // file must be.
        EXPECT_EQ(loadedBucket, paddedT != 57) << count;
    }
    SynthesisRig rig;
    // One token more than the largest bucket is an error, not a truncation.
    EXPECT_EQ(errorOf([&] { rig.run(idsFrom(1, 257)); }),
              "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
}

TEST(StyleTTS2Synthesizer, NoiseDependsOnTheSeedAlone) {
    SynthesisRig rig;
    const auto ids = idsFrom(5, 4);
    rig.run(ids, 42);
    rig.run(ids, 42);
    // Seed 0 is expected to give the same noise as zeroSeedReplacement, hence the pair at calls 2
    // and 3.
    rig.run(ids, 0);
    rig.run(ids, StyleTTS2NoiseSource::zeroSeedReplacement);
    rig.run(ids, 43);
    // All five runs used the same sampler double, so the calls appear in the order of the runs
    // above.
    const auto calls = rig.stage("fused_diffusion_sampler").calls();
    EXPECT_EQ(calls[0].at("noise_init"), calls[1].at("noise_init"));
    EXPECT_EQ(calls[0].at("noise_steps"), calls[1].at("noise_steps"));
    EXPECT_EQ(calls[2].at("noise_init"), calls[3].at("noise_init"));
    EXPECT_EQ(calls[2].at("noise_steps"), calls[3].at("noise_steps"));
    EXPECT_NE(calls[0].at("noise_init"), calls[4].at("noise_init"));

    // The initial noise is the first 256 draws and the step noise the next 4 × 256 of one source.
    StyleTTS2NoiseSource source(42);
    // The source advances with every draw, so the 256 initial values must be taken before the 1024
    // step values.
    EXPECT_EQ(calls[0].at("noise_init"), source.nextGaussianArray(256));
    EXPECT_EQ(calls[0].at("noise_steps"), source.nextGaussianArray(1024));
    EXPECT_EQ(calls[0].inputs.at("noise_steps").shape(), (std::vector<std::int64_t>{4, 1, 1, 256}));
}

TEST(StyleTTS2Synthesizer, TrimsTheLast50Samples) {
    // Audio of 50 samples or fewer becomes empty instead of wrapping to a huge unsigned size; 51
    // keeps one sample and 1000 keeps 950.
    const std::pair<std::int64_t, std::size_t> cases[] = {{0, 0}, {49, 0}, {50, 0}, {51, 1}, {1000, 950}};
    for (const auto &[length, kept] : cases) {
        SynthesisRig rig;
        rig.stages.waveformLength = [length = length](std::int64_t) { return length; };
        EXPECT_EQ(rig.run(idsFrom(1, 3)).size(), kept) << length;
    }
}

// Each block breaks one stage in a rig of its own, and the error must say which stage it was.
TEST(StyleTTS2Synthesizer, WrongStageOutputsNameTheStage) {
    {
        SynthesisRig rig;
        // The channel count is free, so 768 is accepted; the length 64 is what clashes with the
        // padded 57.
        rig.stages.dEnShape = [](std::int64_t) { return std::vector<std::int64_t>{1, 768, 64}; };
        EXPECT_EQ(errorOf([&] { rig.run(idsFrom(1, 10)); }),
                  "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [1, 768, 64]");
    }
    {
        SynthesisRig rig;
        // The last axis is right here, but the batch axis is missing, so the rank alone must be
        // refused.
        rig.stages.dEnShape = [](std::int64_t t) { return std::vector<std::int64_t>{2, t}; };
        EXPECT_EQ(errorOf([&] { rig.run(idsFrom(1, 10)); }),
                  "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [2, 57]");
    }
    {
        SynthesisRig rig;
        // Call 0 is the first prediction. The model's own message has to survive behind the stage
        // prefix.
        rig.stages.stages.at("ref_encoder")
            ->failCall(0, std::make_exception_ptr(platform::ml::MLModelError(platform::ml::MLModelErrorCode::generic,
                                                                             "reference encoder exploded")));
        const auto message = errorOf([&] { rig.run(idsFrom(1, 10)); });
        EXPECT_EQ(message.rfind("StyleTTS2 ref_encoder inference failed: ", 0), 0u) << message;
        EXPECT_NE(message.find("reference encoder exploded"), std::string::npos) << message;
    }
    {
        // A source stage that declares two outputs.
        SynthesisRig rig;
        // A reference into the map, so the assignment replaces the double that the store will be
        // given in run.
        auto &source = rig.stages.stages.at("fused_f0n_har_source");
        source = std::make_shared<testing::ScriptedModel>(
            testing::ScriptedModel::describe({{"en", {1}}, {"s", {1}}}, {{"F0_pred", {1}}, {"N_pred", {1}}}),
            [](const testing::ScriptedModel::Arrays &, std::size_t) { return testing::ScriptedModel::Arrays{}; });
        EXPECT_EQ(errorOf([&] { rig.run(idsFrom(1, 10)); }),
                  "StyleTTS2 fused_f0n_har_source inference failed: expected 3 outputs, got 2");
    }
    {
        // Declared outputs that the prediction does not deliver.
        SynthesisRig rig;
        // Both outputs are declared, so the count is right and the failure lies in the values that
        // the prediction lacks.
        auto &duration = rig.stages.stages.at("duration_predictor");
        duration = std::make_shared<testing::ScriptedModel>(
            testing::ScriptedModel::describe({{"d_en", {1}}}, {{"d", {1}}, {"logits", {1}}}),
            [](const testing::ScriptedModel::Arrays &, std::size_t) { return testing::ScriptedModel::Arrays{}; });
        EXPECT_EQ(errorOf([&] { rig.run(idsFrom(1, 10)); }),
                  "StyleTTS2 duration_predictor inference failed: missing output value(s)");
    }
    {
        SynthesisRig rig;
        auto &upsample = rig.stages.stages.at("decoder_upsample");
        upsample = std::make_shared<testing::ScriptedModel>(
            testing::ScriptedModel::describe({{"x_pre", {1}}}, {{"waveform", {1}}}),
            [](const testing::ScriptedModel::Arrays &, std::size_t) { return testing::ScriptedModel::Arrays{}; });
        EXPECT_EQ(errorOf([&] { rig.run(idsFrom(1, 10)); }),
                  "StyleTTS2 decoder_upsample inference failed: no output value");
    }
}

// The NaN sits at index 20 of 100 samples, yet the message says 20 of 50: positions are counted in
// the audio left after the last 50 samples are trimmed.
TEST(StyleTTS2Synthesizer, NonFiniteAudioIsAnErrorNamingTheWeights) {
    SynthesisRig rig;
    auto &upsample = rig.stages.stages.at("decoder_upsample");
    upsample = std::make_shared<testing::ScriptedModel>(
        testing::ScriptedModel::describe({{"x_pre", {1}}}, {{"waveform", {1}}}),
        [](const testing::ScriptedModel::Arrays &, std::size_t) {
            std::vector<float> wave(100, 0.1F);
            wave[20] = NAN;
            return testing::ScriptedModel::Arrays{{"waveform", testing::arrayOf({1, 100}, wave)}};
        });
    EXPECT_EQ(errorOf([&] { rig.run(idsFrom(1, 10)); }),
              "StyleTTS2 produced non-finite audio (alpha 0.3, beta 0.7): sample 20 of 50 is nan");
}

TEST(StyleTTS2Synthesizer, RefusesBrokenPreconditionsAndUnloadedStages) {
    SynthesisRig rig;
    const StyleTTS2Synthesizer synthesizer(rig.stages.loadedStore());
    const std::vector<std::int32_t> ids{1, 2};
    // Position 10 is directly behind "StyleTTS2 ", which is ten characters long.
    EXPECT_EQ(errorOf([&] { synthesizer.synthesize({}, rig.mel, 3, 0.3F, 0.7F, 1); }).find("tokens tensor shape"), 10u);
    // The mel holds 240 values, enough for 3 frames, while 4 frames would take 320.
    EXPECT_NE(errorOf([&] { synthesizer.synthesize(ids, rig.mel, 4, 0.3F, 0.7F, 1); }).find("mel tensor shape"),
              std::string::npos);
    // An empty mel agrees with 0 frames (80 × 0 values) but is refused all the same.
    EXPECT_NE(errorOf([&] { synthesizer.synthesize(ids, {}, 0, 0.3F, 0.7F, 1); }).find("mel tensor shape"),
              std::string::npos);

    auto store = rig.stages.loadedStore();
    // The arguments below are valid, so the unloaded store is the one thing left to complain
    // about.
    store->unload();
    EXPECT_EQ(errorOf([&] { StyleTTS2Synthesizer(store).synthesize(ids, rig.mel, 3, 0.3F, 0.7F, 1); }),
              "StyleTTS2 manager has not been initialized. Call initialize() first.");
}

} // namespace styletts2_synthesizer_test
} // namespace
} // namespace sonvale
