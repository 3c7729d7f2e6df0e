#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "asr-standins/NemotronMultilingualStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "e2e/support/StandInHub.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <set>
#include <span>

namespace sonvale {
namespace {

namespace asr = standins::asr;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr const char *kVariant = "latin/1120ms";

// Makes an int32 array with the same value in each element, used below for the encoder's
// one-element inputs such as cache_len.
MLMultiArray int32s(std::vector<std::int64_t> shape, std::int32_t value) {
    MLMultiArray array(std::move(shape), MLMultiArrayDataType::int32);
    for (std::int64_t k = 0; k < array.count(); ++k)
        array.setValue(k, value);
    return array;
}

TEST(StreamingNemotronMultilingualEndToEnd, TheDownloadedFolderLoadsWarmsUpAndSeedsTheLanguage) {
    testing::StandInHub hub(Repo::nemotronMultilingual, [](const std::filesystem::path &folder) {
        asr::MultilingualFolderOptions options;
        // A package has to be compiled on loading, so the test can watch the compiled bundle
        // appear and then see a second load skip that step.
        options.encoder = asr::MultilingualEncoderForm::package;
        options.models = {asr::kMultilingualDecoder, asr::kMultilingualJoint};
        asr::writeNemotronMultilingualFolder(folder / kVariant, options);
    });
    ModelHub::downloadSubdirectory(Repo::nemotronMultilingual, kVariant, hub.repositoryFolder());
    const auto folder = hub.repositoryFolder() / kVariant;
    ASSERT_TRUE(std::filesystem::exists(folder / "encoder.mlpackage"));

    StreamingNemotronMultilingualAsrManager manager;
    testing::LogCapture log;
    manager.loadModels(folder);
    EXPECT_TRUE(log.contains("Model warm-up complete"));
    EXPECT_TRUE(std::filesystem::exists(folder / "encoder.mlmodelc")); // kept for the next load

    // Kept for comparison with the state after setLanguage: differing storage shows that a new
    // array took its place.
    const auto before = manager.decoderHiddenState();
    ASSERT_TRUE(before);
    // With the forced prefix on, setting the language is expected to leave 1001 as the last token
    // and a new decoder state, before a single sample has been streamed.
    manager.setForcedPrefix(true);
    manager.setLanguage("fr");
    EXPECT_EQ(manager.detectedLanguage(), "fr");
    EXPECT_EQ(manager.promptId(), 3);
    EXPECT_EQ(manager.lastToken(), 1001);
    const auto hidden = manager.decoderHiddenState();
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->shape(), (std::vector<std::int64_t>{2, 1, 640}));
    EXPECT_FALSE(hidden->sharesStorageWith(*before)); // the prediction network's h_out

    // The encoder runs a chunk with the prompt: 14 frames, projected to 640, the cache length moved on.
    const auto config = manager.config();
    const auto encoder = manager.model("encoder");
    const auto output =
        encoder->prediction(platform::ml::MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
            {"mel", MLMultiArray({1, config.melFeatures, config.totalMelFrames}, MLMultiArrayDataType::float32)},
            {"mel_length", int32s({1}, static_cast<std::int32_t>(config.totalMelFrames))},
            {"cache_channel", MLMultiArray(config.cacheChannelShape, MLMultiArrayDataType::float32)},
            {"cache_time", MLMultiArray(config.cacheTimeShape, MLMultiArrayDataType::float32)},
            {"cache_len", int32s({1}, 1)},
            {"prompt_id", int32s({1}, 3)}}));
    EXPECT_EQ(output->multiArray("encoded")->shape(), (std::vector<std::int64_t>{1, 32, 14}));
    EXPECT_EQ(output->multiArray("encoder_proj")->shape(), (std::vector<std::int64_t>{1, 14, 640}));
    // The input cache_len already counted one frame and the chunk adds its 14, so 1 + 14 = 15.
    EXPECT_EQ(output->multiArray("cache_len_out")->value(0), 15);

    // A second manager finds the kept bundle and compiles nothing.
    StreamingNemotronMultilingualAsrManager second;
    // Cleared so that compile messages from the first load do not count against the second.
    log.clear();
    second.loadModels(folder);
    EXPECT_FALSE(log.containsFragment("Compiling"));
    EXPECT_TRUE(log.contains("Model warm-up complete"));
}

// One way of running the stand-in folder: the encoder's form, the decoder forms written beside it, and
// whether the next chunk is encoded ahead.
struct FolderRun {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    std::string name;
    asr::MultilingualEncoderForm encoder;
    std::set<std::string> models;
    bool ahead;
};

class StreamingNemotronMultilingualChunks : public ::testing::TestWithParam<FolderRun> {};

TEST_P(StreamingNemotronMultilingualChunks, ToneWordsBecomeTextWithTheirOnsetsAndTheSpokenTag) {
    const FolderRun &run = GetParam();
    testing::StandInHub hub(Repo::nemotronMultilingual, [&](const std::filesystem::path &folder) {
        asr::MultilingualFolderOptions options;
        options.encoder = run.encoder;
        options.models = run.models;
        asr::writeNemotronMultilingualFolder(folder / kVariant, options);
    });
    ModelHub::downloadSubdirectory(Repo::nemotronMultilingual, kVariant, hub.repositoryFolder());
    StreamingNemotronMultilingualAsrManager manager;
    manager.loadModels(hub.repositoryFolder() / kVariant);
    // Set after the load and kept to the end of the test, so it covers the streaming. A run with
    // ahead false sets the variable to 1; the others pass no value.
    testing::ScopedEnvironment ahead("SONVALE_DISABLE_TRIPLE_STAGE",
                                     run.ahead ? std::nullopt : std::optional<std::string>("1"));

    // 20 s: "ut" is heard as the German tag; words start inside chunks and across their edges.
    const asr::WordScript script{{"", 3},  {"ut", 4},  {"", 6},  {"do", 5}, {"", 9},  {"mi", 6},
                                 {"", 4},  {"sol", 8}, {"", 20}, {"la", 5}, {"", 13}, {"re", 7},
                                 {"", 30}, {"fa", 6},  {"", 40}, {"si", 5}, {"", 79}};
    const auto expected = asr::expectedTranscript(script);
    // The items add up to 250 frames of 80 ms, which is 20 s. A chunk of 1120 ms has 14 frames, so
    // padding gives 18 chunks, or 252 frames. "do" starts at frame 3 + 4 + 6 = 13 and lasts
    // through 17, across the chunk edge at 14.
    ASSERT_EQ(expected.frameCount, 250);
    const auto audio = asr::paddedToWholeChunks(manager, asr::renderToneWords(script)); // the last chunk padded
    const auto chunkSamples = static_cast<std::size_t>(manager.config().chunkSamples());
    std::vector<std::string> partials;
    manager.setPartialCallback([&](const std::string &text) { partials.push_back(text); });
    asr::streamWholeChunks(manager, audio);

    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), "do mi sol la re fa si");
    EXPECT_EQ(manager.detectedLanguage(), "de");
    const auto timings = manager.tokenTimings();
    ASSERT_EQ(timings.size(), expected.tokens.size() - 1); // the tag has none
    for (std::size_t k = 0; k < timings.size(); ++k) {
        // The tag is entry 0 of the expected tokens, so timing k belongs to entry k + 1:
        // timings[0] is "do", at 13 * 0.08 = 1.04 s.
        EXPECT_EQ(timings[k].tokenId, expected.tokens[k + 1]);
        // One frame of slack is allowed; the added 1e-9 keeps rounding from failing a difference
        // of exactly one frame.
        EXPECT_NEAR(timings[k].startTime, expected.frames[k + 1] * 0.08, 0.08 + 1e-9) << timings[k].token;
    }
    EXPECT_EQ(manager.processedChunks(), static_cast<std::int64_t>(audio.size() / chunkSamples));
    EXPECT_EQ(manager.encNanos() > 0, true);
}

// Encoder form, decoder files and encoding ahead vary together, yet the assertions are the same
// for the three setups, so text, tag and onsets may not depend on the path taken.
INSTANTIATE_TEST_SUITE_P(
    Setups, StreamingNemotronMultilingualChunks,
    ::testing::Values(
        FolderRun{"AllDecoderFormsAhead",
              asr::MultilingualEncoderForm::bundle,
              {asr::kMultilingualDecoder, asr::kMultilingualJoint, asr::kMultilingualDecoderJointArgmax},
              true},
        FolderRun{"StatefulEncoderFused", asr::MultilingualEncoderForm::stateful, {asr::kMultilingualDecoderJoint}, true},
        FolderRun{"ProjectedFramesInTurn",
              asr::MultilingualEncoderForm::bundle,
              {asr::kMultilingualDecoderJointNoEncProj, asr::kMultilingualDecoder, asr::kMultilingualJoint},
              false}),
    [](const auto &info) { return info.param.name; });

// MARK: - Custom vocabulary

// The chunks of `audio` (padded to whole chunks) through the manager, each with the next one ahead; the
// last partial text.
std::string transcribe(StreamingNemotronMultilingualAsrManager &manager, const std::vector<float> &audio) {
    std::string text;
    // Each partial replaces the one before, so text ends as the last one, which carries the
    // transcript from the start of the stream; it stays empty if no partial arrives.
    manager.setPartialCallback([&](const std::string &partial) { text = partial; });
    asr::streamWholeChunks(manager, asr::paddedToWholeChunks(manager, audio));
    return text;
}

// "do", then the near-tie tone, whose "alpha" beats "bravo" by less than a boost of 3.
std::vector<float> nearTieSpeech() {
    // "do" starts at frame 3, the near-tie word at 3 + 4 + 6 = 13 and "mi" at 27. The total of 56
    // frames fills four 14-frame chunks exactly.
    return asr::renderToneWords({{"", 3}, {"do", 4}, {"", 6}, {asr::kNearTieWord, 5}, {"", 9}, {"mi", 4}, {"", 25}});
}

TEST(StreamingNemotronMultilingualEndToEnd, ACustomTermTipsTheNearTieWord) {
    testing::StandInHub hub(Repo::nemotronMultilingual, [](const std::filesystem::path &folder) {
        asr::MultilingualFolderOptions options;
        options.models = {asr::kMultilingualDecoderJoint};
        asr::writeNemotronMultilingualFolder(folder / kVariant, options);
    });
    ModelHub::downloadSubdirectory(Repo::nemotronMultilingual, kVariant, hub.repositoryFolder());
    StreamingNemotronMultilingualAsrManager manager;
    manager.loadModels(hub.repositoryFolder() / kVariant);
    EXPECT_EQ(transcribe(manager, nearTieSpeech()), "do alpha mi");

    // Starts a new stream on the models already loaded, so times count from zero again, as the
    // check of timings[1] at frame 13 requires.
    manager.reset();
    // The term is given as "Bravo" yet matches the lowercase word, and the transcript keeps the
    // lowercase spelling.
    manager.setCustomVocabulary({CustomVocabularyTerm("Bravo", 3.0F)});
    EXPECT_EQ(transcribe(manager, nearTieSpeech()), "do bravo mi");
    const auto timings = manager.tokenTimings();
    ASSERT_EQ(timings.size(), 3u);
    EXPECT_EQ(timings[1].tokenId, asr::kNearTieRunnerUpToken);
    EXPECT_NEAR(timings[1].startTime, 13 * 0.08, 0.08 + 1e-9);

    // Below the margin the plain winner stays.
    manager.reset();
    // The two boosts enclose the margin between the words: 1.5 leaves "alpha" ahead, 3 puts
    // "bravo" first. This list has to replace the earlier one, or the boost of 3 would still tip
    // the word.
    manager.setCustomVocabulary({CustomVocabularyTerm("Bravo", 1.5F)});
    EXPECT_EQ(transcribe(manager, nearTieSpeech()), "do alpha mi");
}

TEST(StreamingNemotronMultilingualEndToEnd, TheArgmaxOnlyRepositoryCompilesItsLogitsDecoderForTheTerm) {
    testing::StandInHub hub(Repo::nemotronMultilingual, [](const std::filesystem::path &folder) {
        asr::MultilingualFolderOptions options;
        options.models = {asr::kMultilingualDecoderJointArgmax};
        asr::writeNemotronMultilingualFolder(folder / kVariant, options);
        // Adds the logits decoder as a package beside the argmax decoder, so it has to be compiled
        // before it can serve a custom term.
        asr::writeMultilingualModel(folder / kVariant, asr::kMultilingualDecoderJoint, true);
    });
    ModelHub::downloadSubdirectory(Repo::nemotronMultilingual, kVariant, hub.repositoryFolder());
    const auto folder = hub.repositoryFolder() / kVariant;
    ASSERT_TRUE(std::filesystem::exists(folder / "decoder_joint.mlpackage"));

    // The term is known before loading: the load compiles the package for it.
    StreamingNemotronMultilingualAsrManager manager;
    manager.setCustomVocabulary({CustomVocabularyTerm("bravo", 3.0F)});
    testing::LogCapture log;
    manager.loadModels(folder);
    EXPECT_TRUE(log.contains("Loaded decoder_joint for custom vocabulary — the fused-argmax (B2) path exposes no "
                             "logits, so biased decoding uses B1"));
    EXPECT_TRUE(log.contains("Custom vocabulary active: preferring the logits-producing step decoder over the "
                             "fused-argmax (decoder_joint_argmax) asset so emissions can be biased"));
    EXPECT_TRUE(std::filesystem::exists(folder / "decoder_joint.mlmodelc"));
    EXPECT_TRUE(manager.hasVocabularyBias());
    EXPECT_EQ(transcribe(manager, nearTieSpeech()), "do bravo mi");

    // Without the term the fused-argmax decoder alone gives the plain winner.
    StreamingNemotronMultilingualAsrManager plain;
    plain.loadModels(folder);
    // The decoder_joint bundle compiled for the first manager is still in the folder, but without
    // a term it is not loaded.
    EXPECT_EQ(plain.model("decoder_joint"), nullptr);
    EXPECT_EQ(transcribe(plain, nearTieSpeech()), "do alpha mi");
}

} // namespace
} // namespace sonvale
