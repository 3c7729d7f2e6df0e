/*
 * Runs SenseVoiceManager over a scripted preprocessor and encoder and checks what passes between
 * them: audio is scaled and turned into feature frames, the frames are padded to a bucket size,
 * the encoder's best id per frame is collapsed, and the resulting text is split into tags and
 * words. Further tests take that path to its limits, with too many frames, empty audio or a
 * missing output. Bucket choice, precision names and the compute units chosen when models are
 * loaded from a folder are checked on their own.
 */
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "Sonvale/ASR/SenseVoice/SenseVoiceManager.hpp"

#include "platform/ml/MLModelConfiguration.hpp"
#include "support/ErrorText.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace sonvale {
namespace {
namespace sense_voice_test {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using testing::ScriptedModel;

constexpr std::int64_t kVocabulary = 12;

// The preprocessor gives `frames` feature frames; the encoder answers with one scripted id per output frame
// (the query frames first), as Float16 logits.
struct Doubles {
    // The scripts capture this, so a change to these fields takes effect in the next model call.
    // For the same reason a Doubles must outlive the managers made from it and must not be copied:
    // the copy's models would still read the fields of the first object.
    std::int64_t frames = 10;
    // The first four ids answer the query frames and become the tags; 0 is the blank. The rest, 5
    // 5 0 5 6, collapses to 5 5 6, which reads "hi hi there".
    std::vector<int> ids{1, 2, 3, 4, 5, 5, 0, 5, 6};
    // Names of the outputs that the scripts leave out of their answers.
    std::set<std::string> dropped;
    std::shared_ptr<ScriptedModel> preprocessor =
        std::make_shared<ScriptedModel>(ml::MLModelDescription{}, [this](const ScriptedModel::Arrays &, std::size_t) {
            ScriptedModel::Arrays out;
            if (!dropped.contains("features")) {
                ml::MLMultiArray features({1, frames, 560}, ml::MLMultiArrayDataType::float16);
                // Only the first of a frame's 560 values is marked, with the frame's number
                // counted from 1, so that a test can tell real frames from padding.
                for (std::int64_t t = 0; t < frames; ++t)
                    features.setValue(t * 560, static_cast<double>(t + 1));
                out.emplace("features", features);
            }
            return out;
        });
    std::shared_ptr<ScriptedModel> encoder =
        std::make_shared<ScriptedModel>(ml::MLModelDescription{}, [this](const ScriptedModel::Arrays &, std::size_t) {
            ScriptedModel::Arrays out;
            if (!dropped.contains("ctc_logits")) {
                // A single 1 among zeros makes the scripted id the clear maximum of its frame.
                std::vector<float> logits(ids.size() * kVocabulary, 0.0F);
                for (std::size_t f = 0; f < ids.size(); ++f)
                    logits[f * kVocabulary + static_cast<std::size_t>(ids[f])] = 1.0F;
                out.emplace("ctc_logits", testing::arrayOf({1, static_cast<std::int64_t>(ids.size()), kVocabulary},
                                                           logits, ml::MLMultiArrayDataType::float16));
            }
            return out;
        });

    SenseVoiceManager manager() const {
        SenseVoiceModels models{preprocessor,
                                encoder,
                                {{1, "<|en|>"},
                                 {2, "<|NEUTRAL|>"},
                                 {3, "<|Speech|>"},
                                 {4, "<|woitn|>"},
                                 {5, "\u2581hi"},
                                 {6, "\u2581there"}}};
        // The 3 and 14 are expected back as the encoder's language and textnorm inputs.
        return SenseVoiceManager(models, 3, 14);
    }
};

const std::vector<float> kAudio(1600, 0.5F);

TEST(SenseVoiceConfigTest, BucketsAndPrecisions) {
    // The smallest bucket that holds the frames is taken, so 129 goes to 256. Beyond the largest,
    // pickBucket still answers 1800, even for 5000; refusing such audio is left to the manager.
    const std::pair<int, int> buckets[] = {{0, 128},     {128, 128},   {129, 256},  {1024, 1024},
                                           {1025, 1800}, {1800, 1800}, {5000, 1800}};
    for (const auto &[frames, bucket] : buckets)
        EXPECT_EQ(SenseVoiceConfig::pickBucket(frames), bucket) << frames;
    EXPECT_EQ(senseVoiceEncoderPrecision("fp32"), SenseVoiceEncoderPrecision::fp32);
    EXPECT_EQ(senseVoiceEncoderPrecision("int8"), SenseVoiceEncoderPrecision::int8);
    // Names are matched with their case, so INT8 is no precision.
    EXPECT_EQ(senseVoiceEncoderPrecision("INT8"), std::nullopt);
}

TEST(SenseVoiceModelsTest, ComputeUnitsPerPrecision) {
    using U = ml::MLComputeUnits;
    const std::pair<SenseVoiceEncoderPrecision, U> cases[] = {{SenseVoiceEncoderPrecision::fp16, U::cpuAndNeuralEngine},
                                                              {SenseVoiceEncoderPrecision::int8, U::cpuAndNeuralEngine},
                                                              {SenseVoiceEncoderPrecision::fp32, U::all}};
    for (const auto &[precision, encoderUnits] : cases) {
        // A new folder for each precision keeps the files of one from satisfying the load of
        // another.
        testing::TemporaryDirectory folder;
        // The loader passed in below never opens a bundle, so empty directories will do for the
        // models; only the vocabulary needs content.
        for (const auto &entry : SenseVoiceModels::requiredFiles(precision))
            if (entry == "vocab.json")
                std::ofstream(folder / entry) << R"({"0": "<blank>", "x": "skip"})";
            else
                fs::create_directories(folder / entry);
        std::map<std::string, U> units;
        const auto models = SenseVoiceModels::load(
            folder.path(), precision, [&](const fs::path &bundle, const ml::MLModelConfiguration &configuration) {
                units[bundle.stem().string()] = configuration.computeUnits;
                return std::make_shared<ScriptedModel>(
                    ml::MLModelDescription{}, [](const auto &, std::size_t) { return ScriptedModel::Arrays{}; });
            });
        // Two entries were written, but the key x is not a number and is dropped, which leaves
        // one.
        EXPECT_EQ(models.vocabulary.size(), 1U);
        // Comparing the whole map also shows that just these two models were loaded. The
        // preprocessor stays on the CPU whatever the precision.
        EXPECT_EQ(units, (std::map<std::string, U>{{"SenseVoicePreprocessor", U::cpuOnly},
                                                   {SenseVoiceModels::encoderName(precision), encoderUnits}}));
    }
}

TEST(SenseVoiceManagerTest, QueryTagsLanguageAndCollapsedText) {
    Doubles doubles;
    const auto result = doubles.manager().transcribeDetailed(kAudio);
    EXPECT_EQ(result.text, "hi hi there");
    EXPECT_EQ(result.language, "en");
    EXPECT_EQ(result.tags, (std::vector<std::string>{"en", "NEUTRAL", "Speech", "woitn"}));
    const auto call = doubles.encoder->calls()[0];
    EXPECT_EQ(call.at("language"), std::vector<float>{3});
    EXPECT_EQ(call.at("textnorm"), std::vector<float>{14});
    // The length is the true frame count, 10, and not the 128 to which the features are padded.
    EXPECT_EQ(call.at("speech_lengths"), std::vector<float>{10});
    EXPECT_EQ(call.inputs.at("speech").shape(), (std::vector<std::int64_t>{1, 128, 560}));
    // Frame 9 is the last real one and carries 10; frame 10 is the first of the padding and must
    // be zero.
    EXPECT_EQ(call.at("speech")[9 * 560], 10.0F);
    EXPECT_EQ(call.at("speech")[10 * 560], 0.0F);
    // Samples are scaled by 32768 on their way to the preprocessor, so 0.5 arrives as 16384.
    EXPECT_EQ(doubles.preprocessor->calls()[0].at("waveform")[0], 16384.0F);
}

TEST(SenseVoiceManagerTest, BucketsAndValidFrames) {
    const struct {
        std::int64_t frames, bucket, used;
        std::size_t logitFrames;
        std::string text;
    } cases[] = {
        {300, 512, 300, 304, "hi"},     // ids past the valid frames are not decoded
        {1800, 1800, 1800, 1804, "hi"}, // the longest input taken
        {10, 128, 10, 6, "hi there"},   // fewer logit frames than valid: all of them
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frames);
        Doubles doubles;
        doubles.frames = c.frames;
        // With 300 frames the encoder answers 306 times, but only 4 query frames and 300 speech
        // frames are valid, so the 6 at index 305 is not decoded. In the last case it answers 8
        // times where 14 would be valid, so the 6 at index 7 counts and "there" follows.
        doubles.ids.assign(c.logitFrames + 2, 0);
        // Index 5 lies behind the four query frames, which are all blank here, so no tags come
        // before the text.
        doubles.ids[5] = 5;
        doubles.ids.back() = 6; // beyond the valid frames or the first frames
        EXPECT_EQ(doubles.manager().transcribe(kAudio), c.text);
        const auto call = doubles.encoder->calls()[0];
        EXPECT_EQ(call.inputs.at("speech").shape()[1], c.bucket);
        EXPECT_EQ(call.at("speech_lengths"), std::vector<float>{static_cast<float>(c.used)});
    }
}

TEST(SenseVoiceManagerTest, AudioBeyondTheFrameLimitIsRefusedNotCutShort) {
    // 1801 is the first count past the limit. pickBucket would give 1800 for it, so without a
    // refusal the last frame would not fit.
    for (const std::int64_t frames : {1801, 2000, 100000}) {
        SCOPED_TRACE(frames);
        Doubles doubles;
        doubles.frames = frames;
        try {
            doubles.manager().transcribeDetailed(kAudio);
            ADD_FAILURE() << "accepted";
        } catch (const ASRError &error) {
            EXPECT_EQ(error.kind(), ASRErrorCode::processingFailed);
            const std::string text = error.what();
            EXPECT_NE(text.find(std::to_string(frames) + " feature frames exceed the limit of 1800"), std::string::npos)
                << text;
        }
        // The frame count is known only once the preprocessor has run, so the refusal has to fall
        // between the two models.
        EXPECT_TRUE(doubles.encoder->calls().empty()) << "nothing decoded from a recording that is cut";
    }
}

TEST(SenseVoiceManagerTest, CollapseAndTagSplitting) {
    // Repeats are merged before blanks are removed: two 5s side by side become one, while the 5
    // after a blank counts as new.
    EXPECT_EQ(SenseVoiceManager::collapse({0, 5, 5, 0, 5, 7, 7}), (std::vector<int>{5, 5, 7}));
    // The language is the first tag that names one, even behind another tag, as ja is behind
    // HAPPY. nospeech counts as one too and wins over the en after it. Where no tag names a
    // language the first tag serves, as HAPPY does before BGM. A bracketed name with a bar inside
    // is no tag and stays in the text.
    const struct {
        std::string raw;
        SenseVoiceTranscription result;
    } cases[] = {
        {"<|en|><|HAPPY|><|Speech|><|withitn|> Hello.", {"Hello.", "en", {"en", "HAPPY", "Speech", "withitn"}}},
        {"<|HAPPY|><|ja|>x", {"x", "ja", {"HAPPY", "ja"}}},
        {"<|HAPPY|><|BGM|>x", {"x", "HAPPY", {"HAPPY", "BGM"}}},
        {"<|nospeech|><|en|>", {"", "nospeech", {"nospeech", "en"}}},
        {"plain words", {"plain words", std::nullopt, {}}},
        {"<|a|b|> left", {"<|a|b|> left", std::nullopt, {}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SenseVoiceManager::splitTags(c.raw), c.result) << c.raw;
}

TEST(SenseVoiceManagerTest, EmptyAudioAndMissingOutputs) {
    Doubles doubles;
    // Without samples the result is the default one, and no model is run.
    EXPECT_EQ(doubles.manager().transcribeDetailed({}), SenseVoiceTranscription{});
    EXPECT_TRUE(doubles.preprocessor->calls().empty());
    for (const auto &[output, message] : {std::pair{"features", "SenseVoice preprocessor produced no `features`"},
                                          std::pair{"ctc_logits", "SenseVoice encoder produced no `ctc_logits`"}}) {
        Doubles missing;
        // One output is missing at a time, so the message has to name the model that failed to
        // give it.
        missing.dropped = {output};
        EXPECT_EQ(testing::errorOf([&] { missing.manager().transcribe(kAudio); }),
                  std::string("ASR processing failed: ") + message);
    }
}

} // namespace sense_voice_test
} // namespace
} // namespace sonvale
