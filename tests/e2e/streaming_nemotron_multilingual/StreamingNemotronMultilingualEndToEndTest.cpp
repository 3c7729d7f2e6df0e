#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "asr-standins/NemotronMultilingualStandInModels.hpp"
#include "e2e/support/StandInHub.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

namespace asr = standins::asr;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr const char *kVariant = "latin/1120ms";

MLMultiArray int32s(std::vector<std::int64_t> shape, std::int32_t value) {
    MLMultiArray array(std::move(shape), MLMultiArrayDataType::int32);
    for (std::int64_t k = 0; k < array.count(); ++k)
        array.setValue(k, value);
    return array;
}

TEST(StreamingNemotronMultilingualEndToEnd, TheDownloadedFolderLoadsWarmsUpAndSeedsTheLanguage) {
    testing::StandInHub hub(Repo::nemotronMultilingual, [](const std::filesystem::path &folder) {
        asr::MultilingualFolderOptions options;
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

    const auto before = manager.decoderHiddenState();
    ASSERT_TRUE(before);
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
    EXPECT_EQ(output->multiArray("cache_len_out")->value(0), 15);

    // A second manager finds the kept bundle and compiles nothing.
    StreamingNemotronMultilingualAsrManager second;
    log.clear();
    second.loadModels(folder);
    EXPECT_FALSE(log.containsFragment("Compiling"));
    EXPECT_TRUE(log.contains("Model warm-up complete"));
}

} // namespace
} // namespace sonvale
