/*
 * Tests CampPlusEmbedder with two scripted models in place of the preprocessor and the embedding
 * network. The first passes its waveform on and records it, which exposes the scaling and
 * resampling done before the models run. The second returns a fixed vector, so normalization can
 * be checked apart from the audio. The CampPlusModels tests use temporary folders to cover
 * finding, loading and downloading the model files, with offline mode keeping the network out.
 */
#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "support/ScriptedModel.hpp"
#include "support/AudioFixtures.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/Diarizer/Extraction/CampPlusEmbedder.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModelError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLMultiArrayDataType;
using testing::arrayOf;
using testing::ScopedEnvironment;
using testing::ScriptedModel;

// The preprocessor hands its input on as features; the network answers with `embedding`.
CampPlusEmbedder embedderAnswering(platform::ml::MLMultiArray embedding,
                                   std::shared_ptr<ScriptedModel> *preprocessorOut = nullptr) {
    auto preprocessor = std::make_shared<ScriptedModel>([](const ScriptedModel::Values &inputs, std::size_t) {
        return ScriptedModel::Features{{"features", arrayOf({1, static_cast<std::int64_t>(inputs.at("waveform").size())},
                                                           inputs.at("waveform"))}};
    });
    // The embedding is captured by value, so the script can still answer after this function has
    // returned.
    auto network = std::make_shared<ScriptedModel>(
        [embedding](const ScriptedModel::Values &, std::size_t) { return ScriptedModel::Features{{"embedding", embedding}}; });
    // Shares the preprocessor with the caller, who can then read the recorded waveform after
    // embedding.
    if (preprocessorOut)
        *preprocessorOut = preprocessor;
    return CampPlusEmbedder(CampPlusModels(preprocessor, network));
}

// cosine is a plain dot product, so a vector with itself gives its squared length and the root
// gives the length.
float norm(const std::vector<float> &values) {
    return std::sqrt(CampPlusEmbedder::cosine(values, values));
}

TEST(CampPlusEmbedder, ScalesSamplesToSixteenBitValues) {
    std::shared_ptr<ScriptedModel> preprocessor;
    auto embedder = embedderAnswering(arrayOf({1, 192}, std::vector<float>(192, 1.0F)), &preprocessor);
    embedder.embed(std::vector<float>{0.5F, -1.0F, 0.25F});
    // Samples are multiplied by 32768: 0.5 becomes 16384 and -1 becomes -32768. These products are
    // exact in float, so they can be compared for equality.
    EXPECT_EQ(preprocessor->calls()[0].at("waveform"), (std::vector<float>{16384.0F, -32768.0F, 8192.0F}));
}

TEST(CampPlusEmbedder, NormalizesToUnitLengthWithAFloorForZeros) {
    // The values repeat -2, -1, 0, 1, 2. All are exact in half precision, so the float16 case
    // should give the same direction as the float32 one.
    std::vector<float> raw(192);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<float>(i % 5) - 2.0F;
    struct Case {
        platform::ml::MLMultiArray output;
        float expectedNorm;
    };
    const std::vector<Case> cases{
        {arrayOf({1, 192}, raw), 1.0F},
        {arrayOf({1, 192}, raw, MLMultiArrayDataType::float16), 1.0F},
        {arrayOf({1, 192}, std::vector<float>(192, 0.0F)), 0.0F},
    };
    for (const auto &c : cases) {
        auto embedder = embedderAnswering(c.output);
        // The audio content does not matter here, since the scripted network ignores its input.
        const std::vector<float> embedding = embedder.embed(std::vector<float>(1600, 0.1F));
        ASSERT_EQ(embedding.size(), CampPlusEmbedder::embeddingDim);
        EXPECT_NEAR(norm(embedding), c.expectedNorm, 1e-5F) << platform::ml::dataTypeName(c.output.dataType());
        // For the zero vector the ratio would be 0 / 0, which is NaN. For the others raw[4] /
        // raw[0] is 2 / -2 = -1, and scaling must keep it.
        if (c.expectedNorm > 0.0F) {
            EXPECT_NEAR(embedding[4] / embedding[0], raw[4] / raw[0], 1e-5F);
        }
    }
    // An output with no elements gives an empty embedding and no error.
    EXPECT_TRUE(embedderAnswering(arrayOf({0}, {})).embed(std::vector<float>(10, 0.1F)).empty());
}

TEST(CampPlusEmbedder, ReportsMissingOutputs) {
    const auto noFeatures = std::make_shared<ScriptedModel>(
        [](const ScriptedModel::Values &, std::size_t) { return ScriptedModel::Features{}; });
    // Supplies valid features so that the second case gets past the preprocessor and fails at the
    // network.
    const auto passThrough = std::make_shared<ScriptedModel>([](const ScriptedModel::Values &, std::size_t) {
        return ScriptedModel::Features{{"features", arrayOf({1, 2}, {1, 2})}};
    });
    struct Case {
        CampPlusModels models;
        const char *message;
    };
    const std::vector<Case> cases{
        {CampPlusModels(noFeatures, noFeatures), "ASR processing failed: CAM++ preprocessor produced no `features`"},
        {CampPlusModels(passThrough, noFeatures), "ASR processing failed: CAM++ produced no `embedding`"},
    };
    for (const auto &c : cases) {
        CampPlusEmbedder embedder(c.models);
        try {
            embedder.embed(std::vector<float>(100, 0.1F));
            // ADD_FAILURE records the problem and lets the remaining cases run, where FAIL would
            // leave the test.
            ADD_FAILURE() << "expected " << c.message;
        } catch (const ASRError &error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // The network would answer here, so the error comes from the empty audio itself.
    EXPECT_THROW(embedderAnswering(arrayOf({1, 2}, {1, 2})).embed(std::vector<float>{}), ASRError);
}

TEST(CampPlusEmbedder, CosineRunsOverTheCommonPrefix) {
    struct Case {
        std::vector<float> a;
        std::vector<float> b;
        float cosine;
    };
    // The third case is 1 * 4 + 2 * 5 = 14, with the unmatched 3 ignored. Nothing is divided by
    // the lengths, so the result is a true cosine only for unit vectors, as in the first case. An
    // empty vector gives 0.
    const std::vector<Case> cases{
        {{0.6F, 0.8F}, {0.6F, 0.8F}, 1.0F},
        {{}, {1.0F}, 0.0F},
        {{1.0F, 2.0F, 3.0F}, {4.0F, 5.0F}, 14.0F},
        {{1.0F}, {2.0F, 9.0F}, 2.0F},
    };
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(CampPlusEmbedder::cosine(c.a, c.b), c.cosine);
}

TEST(CampPlusEmbedder, EmbedsAFileAfterConvertingItToSixteenKilohertzMono) {
    testing::TemporaryDirectory folder;
    // One second of sound at 44.1 kHz, written below to both channels.
    const auto tone = testing::sineWave(440.0, 44100.0, 44100);
    testing::writeFloatWav(folder / "stereo.wav", 44100, 2, testing::interleave({tone, tone}));
    std::shared_ptr<ScriptedModel> preprocessor;
    auto embedder = embedderAnswering(arrayOf({1, 192}, std::vector<float>(192, 1.0F)), &preprocessor);
    embedder.embed(folder / "stereo.wav");
    // One second should arrive as about 16000 samples. Unmixed stereo would give about twice that,
    // and skipped resampling 44100. The margin of 16 allows for rounding at the ends.
    EXPECT_NEAR(static_cast<double>(preprocessor->calls()[0].at("waveform").size()), 16000.0, 16.0);
}

TEST(CampPlusModels, CountsOnlyCompiledModelsAsPresent) {
    struct Case {
        std::vector<std::string> folders;
        bool exist;
    };
    // Both compiled folders are needed. Packages do not count as present, although load does try
    // to use them.
    const std::vector<Case> cases{
        {{"CamPlusPreprocessor.mlmodelc"}, false},
        {{"CamPlusPreprocessor.mlpackage", "CamPlusPlus.mlpackage"}, false},
        {{"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"}, true},
    };
    for (const auto &c : cases) {
        testing::TemporaryDirectory folder;
        // Empty folders are enough, because presence is judged without opening the models.
        for (const auto &name : c.folders)
            fs::create_directories(folder / name);
        EXPECT_EQ(CampPlusModels::modelsExist(folder.path()), c.exist) << c.folders.size();
    }
}

TEST(CampPlusModels, NamesAModelThatIsMissing) {
    testing::TemporaryDirectory folder;
    try {
        // Both models are absent, and the preprocessor is the one named, so it is looked for
        // first.
        CampPlusModels::load(folder.path());
        FAIL() << "loaded from an empty folder";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.kind(), ASRErrorCode::processingFailed);
        EXPECT_STREQ(error.what(), "ASR processing failed: CAM++ model not found: CamPlusPreprocessor");
    }
    // A package goes to the platform's compiler, whose refusal reaches the caller unchanged.
    fs::create_directories(folder / "CamPlusPreprocessor.mlpackage");
    EXPECT_THROW(CampPlusModels::load(folder.path()), platform::ml::MLModelError);
}

TEST(CampPlusModels, FindsPresentModelsWithoutDownloading) {
    const bool wasOffline = ModelHub::offlineMode();
    // Makes a download attempt fail at once, so the outcome does not depend on a network.
    ModelHub::setOfflineMode(true);
    testing::TemporaryDirectory home;
    // Has to be set before modelFolder is called, so that the path falls inside the temporary
    // folder and not in the user's own data.
    ScopedEnvironment dataHome("XDG_DATA_HOME", home.path().string());
    const fs::path folder = CampPlusModels::modelFolder();
    EXPECT_EQ(folder.parent_path(), home / "Sonvale" / "Models");

    // With no models in place a download is really needed, and offline mode turns that into an
    // error.
    EXPECT_THROW(CampPlusModels::download(), platform::Error);
    fs::create_directories(folder / "CamPlusPreprocessor.mlmodelc");
    fs::create_directories(folder / "CamPlusPlus.mlmodelc");
    testing::LogCapture logs;
    // Now that both folders exist, the same call succeeds offline and returns the folder it found.
    EXPECT_EQ(CampPlusModels::download(), folder);
    EXPECT_TRUE(logs.contains("CAM++ models already present at: " + folder.string()));

    // A forced download starts from an empty folder, and puts the old one back when it cannot finish.
    EXPECT_THROW(CampPlusModels::download(true), platform::Error);
    EXPECT_TRUE(fs::exists(folder / "CamPlusPlus.mlmodelc"));
    // Shows that the forced call went past the presence check and did start a download.
    EXPECT_TRUE(logs.contains("Downloading CAM++ models from HuggingFace..."));
    // The setting outlives this test, so the earlier value is put back. The checks above are all
    // EXPECT, so a failed one does not skip this line.
    ModelHub::setOfflineMode(wasOffline);
}

} // namespace
} // namespace sonvale
