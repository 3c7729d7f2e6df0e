/*
 * Covers the manager around the inference call: which models it holds, what it reports about them,
 * and the helpers that prepare audio and turn tokens into text. Loading a set fixes the version,
 * and with it the decoder layers, the default for mel context and the need for a separate encoder.
 * Cleanup drops the models but keeps the vocabulary. The last tests pin down the array reuse,
 * frame padding and policy list that the inference passes depend on.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "ParakeetDoubles.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/Shared/MLArrayCache.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

using platform::ml::MLMultiArrayDataType;
using testing::parakeet::scriptedParakeetSet;

TEST(AsrManager, IsUnavailableWithoutModelsAndAfterCleanupWhoseVocabularyStillConverts) {
    // Without models the manager still answers with defaults, including three preset punctuation
    // ids that hold until a vocabulary is loaded.
    AsrManager manager;
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.decoderLayerCount(), 2);
    EXPECT_TRUE(manager.melChunkContext());
    EXPECT_FALSE(manager.modelVersion());
    EXPECT_EQ(manager.punctuationTokenIds(), (AsrManager::TokenIdSet{7883, 7956, 8020}));
    // There is nothing to share yet, so no worker is made and callers have to check for null.
    EXPECT_EQ(manager.makeWorkerClone(), nullptr);

    auto set = scriptedParakeetSet(AsrModelVersion::v3, nullptr);
    manager.loadModels(*set.models);
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.modelVersion(), AsrModelVersion::v3);
    EXPECT_TRUE(manager.punctuationTokenIds().empty()); // recomputed from the set's vocabulary
    const auto worker = manager.makeWorkerClone();
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(worker->isAvailable());
    EXPECT_EQ(worker->config(), manager.config());

    // The worker was cloned before this call and holds the models on its own account, so cleaning
    // up one manager does not disable the other.
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_FALSE(manager.modelVersion());
    EXPECT_EQ(manager.convertTokensToText({3, 4}), "w3 w4");
    EXPECT_TRUE(worker->isAvailable()) << "a worker keeps the models it shares";

    TdtDecoderState state(2);
    try {
        // The text helpers outlive cleanup, but inference needs the models and reports their
        // absence as an error of its own kind.
        manager.executeMLInferenceWithTimings(std::vector<float>(16000, 0.0F), state, {});
        FAIL() << "no error";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.kind(), ASRErrorCode::notInitialized);
        EXPECT_STREQ(error.what(), "AsrManager not initialized. Call initialize() first.");
    }
}

TEST(AsrManager, AvailabilityLayersAndMelContextFollowTheVersion) {
    struct Case {
        AsrModelVersion version;
        // Rebuilds the set with a null encoder and everything else unchanged.
        bool dropEncoder;
        // When set, this wins over the version's default in either direction.
        std::optional<bool> melOverride;
        bool available;
        int layers;
        bool melChunkContext;
    };
    // Without an override, v3 and ultra run without mel context and the other versions here with
    // it. The row that lacks its encoder still reports 2 layers and its mel setting, so these
    // follow the version and not the availability.
    const Case cases[] = {
        {AsrModelVersion::tdtCtc110m, false, std::nullopt, true, 1, true}, // fused: no encoder needed
        {AsrModelVersion::v3, false, std::nullopt, true, 2, false},
        {AsrModelVersion::v3, true, std::nullopt, false, 2, false}, // split set without its encoder
        {AsrModelVersion::v3, false, true, true, 2, true},
        {AsrModelVersion::ultra, false, std::nullopt, true, 2, false},
        {AsrModelVersion::v2, false, std::nullopt, true, 2, true},
        {AsrModelVersion::v2, false, false, true, 2, false},
        {AsrModelVersion::tdtJa, false, std::nullopt, true, 2, true},
    };
    for (const Case &c : cases) {
        auto set = scriptedParakeetSet(c.version, nullptr);
        AsrModels models = *set.models;
        if (c.dropEncoder)
            models = AsrModels(nullptr, models.preprocessor(), models.decoder(), models.joint(), nullptr, {},
                               models.vocabulary(), c.version);
        AsrManager manager(ASRConfig({.melChunkContext = c.melOverride}), models);
        const std::string label(caseName(c.version));
        EXPECT_EQ(manager.isAvailable(), c.available) << label;
        EXPECT_EQ(manager.decoderLayerCount(), c.layers) << label;
        EXPECT_EQ(manager.melChunkContext(), c.melChunkContext) << label;
    }
}

TEST(AsrManager, ConvertsTokensToTrimmedText) {
    AsrModels::Vocabulary vocabulary{{1, "\u2581Hello"}, {2, ","}, {3, "\u2581wor"}, {4, "ld"}, {5, ""},
                                     {6, "\t\u2581"},    {7, "."}, {8, "\n"}};
    auto set = scriptedParakeetSet(AsrModelVersion::v3, nullptr, {"mel", "mel_length"}, vocabulary);
    AsrManager manager(ASRConfig(), *set.models);
    // Pieces are joined, word marks become spaces and the ends are trimmed: ids 1, 2, 3, 4, 7 give
    // " Hello, world." and lose the leading space.
    const std::pair<std::vector<int>, std::string> cases[] = {
        {{}, ""},
        {{1, 2, 3, 4, 7}, "Hello, world."},
        {{99, 1, 5, 99}, "Hello"}, // unknown ids and empty pieces add nothing
        {{6, 1, 6}, "Hello"},      // tabs and word marks at the ends are trimmed
        {{1, 8}, "Hello\n"},       // line breaks are not
    };
    for (const auto &[ids, text] : cases)
        EXPECT_EQ(manager.convertTokensToText(ids), text);
    // Of the two punctuation pieces in this vocabulary only the full stop is collected; the comma,
    // id 2, is not.
    EXPECT_EQ(manager.punctuationTokenIds(), (AsrManager::TokenIdSet{7}));
}

TEST(AsrManager, PreprocessorInputComesFromTheSharedCacheWithTheGivenLength) {
    AsrManager manager;
    sharedMLArrayCache().clear();
    const std::vector<float> samples{0.5F, -0.25F, 0.125F};
    // The declared length may be shorter than the signal: all three samples are stored while
    // audio_length says 2. Without a given length the sample count is used.
    auto input = manager.preparePreprocessorInput(samples, 2);
    EXPECT_EQ(input->featureNames(), (std::set<std::string>{"audio_length", "audio_signal"}));
    const auto signal = *input->multiArray("audio_signal");
    EXPECT_EQ(signal.shape(), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(signal.toFloats(), samples);
    const auto length = *input->multiArray("audio_length");
    EXPECT_EQ(length.dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(length.value(0), 2);
    EXPECT_EQ(manager.preparePreprocessorInput(samples, std::nullopt)->multiArray("audio_length")->value(0), 3);

    // From here on the storage may be handed out and overwritten, so signal serves only for
    // comparing storage and its values are not read again.
    sharedMLArrayCache().returnArray(signal);
    const auto again = *manager.preparePreprocessorInput(samples, std::nullopt)->multiArray("audio_signal");
    EXPECT_TRUE(again.sharesStorageWith(signal));
}

TEST(AsrManager, FrameAlignmentPadsToWholeFramesWithinTheWindow) {
    struct Case {
        std::size_t samples;
        bool allow;
        std::int64_t aligned;
    };
    // A frame is 1,280 samples. 1,000 pads to 1,280, and 238,081, one past 186 frames, pads to 187
    // frames or 239,360. 239,361 would need 188 frames, 240,640 samples, which is more than the
    // 240,000 of a window, so it stays as it is.
    for (const Case &c : {Case{1000, true, 1280}, Case{1280, true, 1280}, Case{239361, true, 239361},
                          Case{1000, false, 1000}, Case{0, true, 0}, Case{238081, true, 239360}}) {
        const auto result = AsrManager::frameAlignedAudio(std::vector<float>(c.samples, 1.0F), c.allow);
        EXPECT_EQ(result.frameAlignedLength, c.aligned) << c.samples;
        ASSERT_EQ(result.samples.size(), static_cast<std::size_t>(c.aligned)) << c.samples;
        // Only padded results have a zero to look for; the condition also keeps back() away from
        // the empty vector.
        if (c.aligned > static_cast<std::int64_t>(c.samples)) {
            EXPECT_EQ(result.samples.back(), 0.0F);
        }
    }
}

TEST(AsrManager, PolicyTextsAndTheRecoveryList) {
    std::vector<std::pair<int, std::string>> listed;
    // The order matters because retries run in it and the first credible one is kept.
    for (const auto &policy : AsrManager::emptyDecodeRecoveryPolicies())
        listed.emplace_back(policy.rawValue, policy.description());
    // The raw values are bit sums of 1, 2 and 4, so 5 is encoderFull with trimmedTail. The two
    // full lengths are not combined in the list, so 3 and 7 do not appear, though 7 still has a
    // description.
    EXPECT_EQ(listed, (std::vector<std::pair<int, std::string>>{{1, "encoderFull"},
                                                                {2, "preprocessorFull"},
                                                                {4, "trimmedTail"},
                                                                {5, "encoderFull+trimmedTail"},
                                                                {6, "preprocessorFull+trimmedTail"}}));
    EXPECT_EQ(AsrManager::InferenceLengthPolicy{}.description(), "actual");
    EXPECT_EQ(AsrManager::InferenceLengthPolicy{7}.description(), "encoderFull+preprocessorFull+trimmedTail");
}

} // namespace
} // namespace sonvale
