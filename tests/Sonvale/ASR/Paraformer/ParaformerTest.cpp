/*
 * Checks the Paraformer pipeline at two levels: its static helpers directly, and the manager end
 * to end against scripted models. In the end-to-end tests audio passes through the preprocessor,
 * is padded to an encoder bucket, gets weights that fire into token embeddings, and reaches the
 * decoder, whose scores become text or timed segments. The tests inspect the arrays each model
 * received as well as the final result. Refusal tests also check which later models were not run,
 * since a limit must stop the work and not shorten the transcript.
 */
#include "Sonvale/ASR/Paraformer/ParaformerCif.hpp"
#include "Sonvale/ASR/Paraformer/ParaformerConfig.hpp"
#include "Sonvale/ASR/Paraformer/ParaformerManager.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"

#include "ParaformerDoubles.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/ErrorText.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using testing::errorOf;
using testing::paraformer::Doubles;
using testing::paraformer::Options;

// 16000 zero samples, one second at 16 kHz. The scripted preprocessor ignores the waveform, so the
// frame count comes from `Options` and not from this length.
const std::vector<float> kSecond(16000, 0.0F);

TEST(ParaformerConfigTest, BucketsPrecisionsAndRequiredFiles) {
    // A count equal to a bucket stays in it and one more moves up: 128 gives 128, 129 gives 256.
    // Counts past the largest bucket clamp to 1800, so this function does not enforce a length
    // limit.
    const std::pair<int, int> buckets[] = {{0, 128},    {1, 128},     {128, 128},   {129, 256},  {512, 512},
                                           {513, 1024}, {1025, 1800}, {1800, 1800}, {5000, 1800}};
    for (const auto &[frames, bucket] : buckets)
        EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
    EXPECT_EQ(paraformerPrecision("int8"), ParaformerPrecision::int8);
    EXPECT_EQ(paraformerPrecision("fp16"), ParaformerPrecision::fp16);
    // Precision names are matched case-sensitively.
    EXPECT_EQ(paraformerPrecision("FP16"), std::nullopt);
    EXPECT_EQ(ParaformerModels::requiredFiles(ParaformerPrecision::int8),
              (std::set<std::string>{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
                                     "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder_int8.mlmodelc", "vocab.json"}));
}

TEST(ParaformerModelsTest, ComputeUnitsPerModelAndMissingBundles) {
    for (const auto precision : {ParaformerPrecision::fp16, ParaformerPrecision::int8}) {
        testing::TemporaryDirectory folder;
        // Empty directories are enough for the bundles because the loader below never opens them;
        // only the vocabulary needs real content.
        for (const auto &entry : ParaformerModels::requiredFiles(precision))
            if (entry == "vocab.json")
                std::ofstream(folder / entry) << R"(["<blank>", "<s>", "</s>", "你"])";
            else
                fs::create_directories(folder / entry);
        std::map<std::string, ml::MLComputeUnits> units;
        const auto loader = [&](const fs::path &bundle, const ml::MLModelConfiguration &configuration) {
            // The stem drops `.mlmodelc`, so the keys can be compared with the plain model names.
            units[bundle.stem().string()] = configuration.computeUnits;
            return std::make_shared<testing::ScriptedModel>(
                ml::MLModelDescription{}, [](const auto &, std::size_t) { return testing::ScriptedModel::Arrays{}; });
        };
        const auto models = ParaformerModels::load(folder.path(), precision, loader);
        // The vocabulary file is a JSON array and the position becomes the id, so the fourth entry
        // is id 3.
        EXPECT_EQ(models.vocabulary.at(3), "你");
        using U = ml::MLComputeUnits;
        // Comparing the whole map also proves that no bundle besides these four was passed to the
        // loader.
        EXPECT_EQ(units, (std::map<std::string, U>{{"ParaformerPreprocessor", U::cpuOnly},
                                                   {ParaformerModels::encoderName(precision), U::cpuAndNeuralEngine},
                                                   {"ParaformerCifAlphas", U::cpuAndNeuralEngine},
                                                   {ParaformerModels::decoderName(precision), U::cpuAndNeuralEngine}}));
        // With one bundle gone, loading must fail and name the model without its extension.
        fs::remove_all(folder / (ParaformerModels::encoderName(precision) + ".mlmodelc"));
        EXPECT_EQ(errorOf([&] { ParaformerModels::load(folder.path(), precision, loader); }),
                  "ASR processing failed: Paraformer model not found: " + ParaformerModels::encoderName(precision));
    }
}

TEST(ParaformerCifTest, FiringCases) {
    // With rows this simple, the weights can be read off the embeddings. For 2.5, frame 0 fires
    // with 1 × {1, 0} and carries 1.5 × {1, 0}; frame 1 then fires and adds (0 - 0.5) × {0, 1},
    // giving {1.5, -0.5}.
    const std::vector<std::vector<float>> rows{{1, 0}, {0, 1}, {1, 1}};
    const struct {
        const char *name;
        std::vector<float> alphas;
        std::vector<std::vector<float>> embeddings;
        // A fire caused by the tail is reported at the row count, here 3, one past the last real
        // frame. In the fourth case 0.75 is left after frame 1, and 0.75 + 0.45 = 1.2 fires there.
        std::vector<int> frames;
    } cases[] = {
        {"all zero: the tail alone does not fire", {0, 0, 0}, {}, {}},
        {"0.9 and the 0.45 tail fire once after the frames", {0.3F, 0.3F, 0.3F}, {{0.6F, 0.6F}}, {3}},
        {"2.5 fires twice, the remainder splitting the next frame", {2.5F, 0, 0}, {{1, 0}, {1.5F, -0.5F}}, {0, 1}},
        {"a remainder with the tail fires once more", {2.5F, 0.25F, 0}, {{1, 0}, {1.5F, -0.5F}, {0, 0.75F}}, {0, 1, 3}},
        {"exactly one fires at its frame", {0.5F, 0.5F, 0}, {{0.5F, 0.5F}}, {1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto fired = ParaformerCif::integrateAndFireWithFireFrames(rows, c.alphas);
        EXPECT_EQ(fired.fireFrames, c.frames);
        // Stops the test on a count mismatch, because the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ(fired.embeddings.size(), c.embeddings.size());
        for (std::size_t k = 0; k < c.embeddings.size(); ++k)
            for (std::size_t d = 0; d < 2; ++d)
                EXPECT_NEAR(fired.embeddings[k][d], c.embeddings[k][d], 1e-6);
    }
}

TEST(ParaformerManagerTest, OnePassThroughTheFourModels) {
    Doubles doubles;
    const ParaformerManager manager(doubles.models());
    std::vector<float> audio(3200, 0.25F);
    EXPECT_EQ(manager.transcribe(audio), "hello world!");
    // Samples are scaled to the 16-bit range before the preprocessor sees them: 0.25 × 32768 =
    // 8192.
    EXPECT_EQ(doubles.preprocessor->calls()[0].at("waveform")[0], 8192.0F);

    const auto encoded = doubles.encoder->calls()[0];
    // Six frames are padded to the smallest bucket, while the length passed alongside stays 6 so
    // that the padding can be told apart.
    EXPECT_EQ(encoded.inputs.at("speech").shape(), (std::vector<std::int64_t>{1, 128, 560}));
    EXPECT_EQ(encoded.at("speech_lengths"), std::vector<float>{6});
    // Frame 5 carries the value 6 and is the last real one; row 6 is already padding.
    EXPECT_EQ(encoded.at("speech")[5 * 560], 6.0F);
    EXPECT_EQ(encoded.at("speech")[6 * 560], 0.0F);

    const auto decoded = doubles.decoder->calls()[0];
    // The decoder takes fixed sizes whatever the bucket: 512 encoder rows and 128 token slots,
    // each 512 values wide.
    EXPECT_EQ(decoded.inputs.at("enc").shape(), (std::vector<std::int64_t>{1, 512, 512}));
    EXPECT_EQ(decoded.inputs.at("ac").shape(), (std::vector<std::int64_t>{1, 128, 512}));
    EXPECT_EQ(decoded.at("elen"), std::vector<float>{6});
    EXPECT_EQ(decoded.at("tn"), std::vector<float>{3});
    // The last value of the last real row shows that whole rows were copied; the row after it must
    // be zero.
    EXPECT_EQ(decoded.at("enc")[5 * 512 + 511], 6.0F);
    EXPECT_EQ(decoded.at("enc")[6 * 512], 0.0F);
    // Slot k starts at k * 512. Each embedding is the weighted sum of the encoder rows since the
    // previous fire, and a row's values all equal its frame number plus one.
    const auto &ac = decoded.at("ac");
    EXPECT_NEAR(ac[0], 0.5 * 1 + 0.5 * 2, 1e-5);    // frames 0 and 1
    EXPECT_NEAR(ac[512], 4.0, 1e-5);                // frame 3
    EXPECT_NEAR(ac[1024], 0.3 * 5 + 0.3 * 6, 1e-5); // the tail
    // Three tokens fired, so slot 3 onwards is unused and stays zero.
    EXPECT_EQ(ac[3 * 512], 0.0F);
}

TEST(ParaformerManagerTest, BucketsAndTheFullTokenLimit) {
    const struct {
        std::int64_t frames;
        std::vector<float> alphas;
        // The last case sits exactly on the token limit: 128 weights of 1 fire 128 times and leave
        // no remainder, so the 0.45 tail cannot add a 129th.
        std::int64_t bucket, used, tokens;
    } cases[] = {
        {129, {0.5F, 0.5F}, 256, 129, 1},
        {512, {0.5F, 0.5F}, 512, 512, 1},
        {200, std::vector<float>(128, 1.0F), 256, 200, 128},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frames);
        Options options;
        options.frames = c.frames;
        options.alphas = c.alphas;
        Doubles doubles(options);
        ParaformerManager(doubles.models()).transcribe(kSecond);
        const auto encoded = doubles.encoder->calls()[0];
        EXPECT_EQ(encoded.inputs.at("speech").shape()[1], c.bucket);
        EXPECT_EQ(encoded.at("speech_lengths"), std::vector<float>{static_cast<float>(c.used)});
        // The last real frame, `used - 1`, holds the value `used`, so a frame lost or shifted at a
        // bucket edge would show here.
        EXPECT_EQ(encoded.at("speech")[static_cast<std::size_t>((c.used - 1) * 560)], static_cast<float>(c.used));
        // A full bucket such as 512 of 512 has no padding row, and this index would lie past the
        // end of the array.
        if (c.used < c.bucket) {
            EXPECT_EQ(encoded.at("speech")[static_cast<std::size_t>(c.used * 560)], 0.0F);
        }
        const auto decoded = doubles.decoder->calls()[0];
        EXPECT_EQ(decoded.at("elen"), std::vector<float>{static_cast<float>(c.used)});
        EXPECT_EQ(decoded.at("tn"), std::vector<float>{static_cast<float>(c.tokens)});
    }
}

// Weights of 1 fire one token per frame: past the decoder's 128 the audio is refused on both paths, and
// nothing is decoded.
TEST(ParaformerManagerTest, MoreTokensThanTheDecoderTakesAreRefusedNotCutShort) {
    // Just past the limit, well past it, and the most tokens that weights of 1 can fire within the
    // 512-frame limit.
    for (const std::int64_t tokens : {129, 200, 512}) {
        SCOPED_TRACE(tokens);
        Options options;
        // One frame per token keeps the frame count at or below 512, so the refusal can only come
        // from the token limit.
        options.frames = tokens;
        options.alphas = std::vector<float>(static_cast<std::size_t>(tokens), 1.0F);
        Doubles doubles(options);
        const ParaformerManager manager(doubles.models());
        for (const bool timestamps : {false, true}) {
            const std::string text = errorOf([&] {
                if (timestamps)
                    manager.transcribeWithTimestamps(kSecond);
                else
                    manager.transcribe(kSecond);
            });
            EXPECT_NE(text.find("Paraformer input is too long: " + std::to_string(tokens) +
                                " tokens exceed the limit of 128"),
                      std::string::npos)
                << text;
        }
        EXPECT_TRUE(doubles.decoder->calls().empty());
    }
}

TEST(ParaformerManagerTest, AudioBeyondTheFrameLimitIsRefusedNotCutShort) {
    // 513 is the first count refused, even though an encoder bucket of 1024 exists for it: the
    // manager's limit matches the decoder's 512 encoder rows. 100000 lies beyond every bucket.
    for (const std::int64_t frames : {513, 600, 100000}) {
        SCOPED_TRACE(frames);
        Options options;
        options.frames = frames;
        Doubles doubles(options);
        const ParaformerManager manager(doubles.models());
        for (const bool timestamps : {false, true}) {
            try {
                if (timestamps)
                    manager.transcribeWithTimestamps(kSecond);
                else
                    manager.transcribe(kSecond);
                // Reached only when the call returns normally; it records the failure and lets the
                // remaining cases run.
                ADD_FAILURE() << "accepted";
            } catch (const ASRError &error) {
                EXPECT_EQ(error.kind(), ASRErrorCode::processingFailed);
                const std::string text = error.what();
                EXPECT_NE(text.find(std::to_string(frames) + " feature frames exceed the limit of 512"),
                          std::string::npos)
                    << text;
            }
        }
        // The frame count is known once the preprocessor has run, so the refusal comes before the
        // encoder on both paths.
        EXPECT_TRUE(doubles.encoder->calls().empty()) << "nothing decoded from a recording that is cut";
    }
}

TEST(ParaformerManagerTest, NothingToDecode) {
    Options silent;
    // The sum stays 0 and the 0.45 tail alone is below 1, so no token fires and the decoder has
    // nothing to score.
    silent.alphas = {0, 0, 0, 0, 0, 0};
    Doubles quiet(silent);
    const ParaformerManager manager(quiet.models());
    EXPECT_EQ(manager.transcribe(kSecond), "");
    EXPECT_TRUE(manager.transcribeWithTimestamps(kSecond).empty());
    EXPECT_TRUE(quiet.decoder->calls().empty());

    Doubles doubles;
    const ParaformerManager empty(doubles.models());
    // Empty audio returns early, before even the preprocessor is called.
    EXPECT_EQ(empty.transcribe(std::vector<float>{}), "");
    EXPECT_TRUE(empty.transcribeWithTimestamps(std::vector<float>{}).empty());
    EXPECT_TRUE(doubles.preprocessor->calls().empty());
}

TEST(ParaformerManagerTest, DecodeDropsControlAndUnknownIdsButKeepsJoins) {
    // Ids 0, 9 and 2 have no vocabulary entry, and id 1 has one but is a control token; all four
    // vanish without leaving a gap. The `@@` join mark stays in plain transcripts, whereas the
    // timestamp path removes it.
    const struct {
        std::vector<int> tokens;
        std::string text;
    } cases[] = {
        {{0, 3, 1, 9, 2, 4}, "hello world"},
        {{6, 7}, "ab@@cd"},
        {{8, 5}, "!"},
    };
    for (const auto &c : cases) {
        Options options;
        options.tokens = c.tokens;
        // A weight of 1 on each frame fires exactly one token per frame, so every scripted token
        // gets a decoder slot.
        options.alphas = std::vector<float>(c.tokens.size(), 1.0F);
        options.frames = static_cast<std::int64_t>(c.tokens.size());
        Doubles doubles(options);
        EXPECT_EQ(ParaformerManager(doubles.models()).transcribe(kSecond), c.text);
    }
}

TEST(ParaformerManagerTest, MissingOrShortOutputsFailNamingThem) {
    // Each case breaks one output and leaves the others valid, so the message must name that
    // output. Required sizes follow the data: 6 real frames for `enc_out` and `alphas`, though the
    // encoder returns 128 padded rows, and 3 fired tokens for `logits`.
    const struct {
        std::function<void(Options &)> change;
        std::string message;
    } cases[] = {
        {[](Options &o) { o.dropped = {"features"}; }, "Paraformer preprocessor produced no `features`"},
        {[](Options &o) { o.dropped = {"enc_out"}; }, "Paraformer encoder produced no `enc_out`"},
        {[](Options &o) { o.dropped = {"alphas"}; }, "Paraformer CifAlphas produced no `alphas`"},
        {[](Options &o) { o.dropped = {"logits"}; }, "Paraformer decoder produced no `logits`"},
        {[](Options &o) { o.featureWidth = 80; },
         "Paraformer preprocessor output `features` has shape [1, 6, 80], expected [1, frames, 560]"},
        {[](Options &o) { o.encoderWidth = 256; },
         "Paraformer encoder output `enc_out` has shape [1, 128, 256], expected at least [1, 6, 512]"},
        {[](Options &o) { o.alphaCount = 4; },
         "Paraformer CifAlphas output `alphas` has shape [1, 4], expected at least 6 weights"},
        {[](Options &o) { o.logitSlots = 2; },
         "Paraformer decoder output `logits` has shape [1, 2, 16], expected at least [1, 3, 1]"},
    };
    for (const auto &c : cases) {
        Options options;
        c.change(options);
        // The options must be changed before this point, since `Doubles` keeps its own copy.
        Doubles doubles(options);
        EXPECT_EQ(errorOf([&] { ParaformerManager(doubles.models()).transcribe(kSecond); }),
                  "ASR processing failed: " + c.message);
    }
}

// Two tokens over 0.5, 0.5, 0.25 × 4: the fine grid fires six times, so the weights are rescaled to fire
// at 0.08, 0.22 and 0.36 s. Silent audio has no energy runs: each word starts where the last ended.
TEST(ParaformerManagerTest, TimestampsOnSilenceFollowTheRescaledFires) {
    // The second case joins `ab@@` and `cd` into one word: the mark is dropped, and the segment
    // runs from the first piece's start to the last piece's end.
    const struct {
        std::vector<int> tokens;
        std::vector<TimestampedSegment> segments;
    } cases[] = {
        {{3, 4}, {{0.0, 0.14, "hello"}, {0.14, 0.54, "world"}}},
        {{6, 7}, {{0.0, 0.54, "abcd"}}},
    };
    for (const auto &c : cases) {
        Options options;
        // These add up to 2, firing at frames 1 and 5, which matches the two scripted tokens.
        options.alphas = {0.5F, 0.5F, 0.25F, 0.25F, 0.25F, 0.25F};
        options.tokens = c.tokens;
        Doubles doubles(options);
        const auto segments = ParaformerManager(doubles.models()).transcribeWithTimestamps(kSecond);
        ASSERT_EQ(segments.size(), c.segments.size());
        for (std::size_t k = 0; k < segments.size(); ++k) {
            EXPECT_EQ(segments[k].text, c.segments[k].text);
            EXPECT_NEAR(segments[k].startTime, c.segments[k].startTime, 1e-6);
            EXPECT_NEAR(segments[k].endTime, c.segments[k].endTime, 1e-6);
        }
    }
}

TEST(ParaformerManagerTest, TimestampHelpers) {
    // The result is an element of the sorted list and not an interpolation: the median of 1, 2, 3,
    // 4 is 2, not 2.5. An empty list gives 0.
    EXPECT_EQ(ParaformerManager::percentile({4, 1, 3, 2}, 0.5F), 2.0F);
    EXPECT_EQ(ParaformerManager::percentile({4, 1, 3, 2}, 0.1F), 1.0F);
    EXPECT_EQ(ParaformerManager::percentile({}, 0.5F), 0.0F);
    // At the edges only the neighbours that exist are averaged: (0 + 3) / 2 = 1.5 at the start,
    // then (0 + 3 + 0) / 3 = 1.
    EXPECT_EQ(ParaformerManager::smooth({0, 3, 0, 3}, 3), (std::vector<float>{1.5F, 1, 2, 1.5F}));
    // Input no longer than the window comes back unchanged.
    EXPECT_EQ(ParaformerManager::smooth({0, 3, 0}, 3), (std::vector<float>{0, 3, 0}));
    // At 16 kHz a 0.01 s step is 160 samples, and audio of just one step yields no envelope.
    EXPECT_TRUE(ParaformerManager::energyEnvelope(std::vector<float>(160, 1.0F), 16000, 0.01).empty());
    // 400 samples hold two full steps, one loud and one silent; the remaining 80 add no value.
    std::vector<float> audio(400, 0.5F);
    std::fill(audio.begin() + 160, audio.end(), 0.0F);
    EXPECT_EQ(ParaformerManager::energyEnvelope(audio, 16000, 0.01), (std::vector<float>{0.5F, 0.0F}));
    // The excess is carried over after each fire: 1.1 fires at index 1 and leaves about 0.1, 1.6
    // fires at 2 and leaves about 0.6, and the final 0.4 lifts that just over 0.9999 at 4.
    // Resetting to zero would lose the last fire.
    EXPECT_EQ(ParaformerManager::cifWoHiddenFireIndices({0.5F, 0.6F, 1.5F, 0.0F, 0.4F}, 0.9999F),
              (std::vector<int>{1, 2, 4}));
}

} // namespace
} // namespace sonvale
