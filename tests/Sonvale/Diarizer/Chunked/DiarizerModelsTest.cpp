#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "StandInModels.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include "Sonvale/Diarizer/Core/DiarizerModels.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/DiarizerError.hpp"
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/Model.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using testing::ScopedEnvironment;
namespace stand_in = testing::stand_in;

const std::string &repositoryFolder() {
    return Repo(Repo::diarizer).folderName();
}

// A repository folder as the hub leaves it: both models and the marker of the pinned revision.
void writeModels(const fs::path &folder) {
    stand_in::writeSegmentationModel(folder / "pyannote_segmentation.mlmodelc");
    stand_in::writeEmbeddingModel(folder / "wespeaker_v2.mlmodelc");
    const Repo repo(Repo::diarizer);
    // std::ofstream creates no folders, so the models are written first. The temporary stream
    // closes at the end of the statement, which puts the marker on disk before a test loads the
    // folder.
    std::ofstream(folder / ModelCache::kRevisionMarker) << ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
}

// Keeps the hub from being reached whatever a test asks for.
struct OfflineHub {
    // The old mode is saved before the body changes it and put back on destruction, also when an
    // ASSERT leaves the test early. The mode is global to the process.
    OfflineHub() : wasOffline(ModelHub::offlineMode()) { ModelHub::setOfflineMode(true); }
    ~OfflineHub() { ModelHub::setOfflineMode(wasOffline); }
    bool wasOffline;
};

TEST(DiarizerModels, ChoosesComputeUnitsByTheCIVariable) {
    struct Case {
        std::optional<std::string> ci;
        MLComputeUnits units;
    };
    // Being set is what counts: an empty CI variable gives the same units as "true".
    const std::vector<Case> cases{
        {std::nullopt, MLComputeUnits::all},
        {"", MLComputeUnits::cpuAndNeuralEngine},
        {"true", MLComputeUnits::cpuAndNeuralEngine},
    };
    for (const auto &c : cases) {
        // Lives for one pass of the loop, so no case sees the value of the one before.
        ScopedEnvironment ci("CI", c.ci);
        const auto configuration = DiarizerModels::defaultConfiguration();
        EXPECT_EQ(configuration.computeUnits, c.units) << c.ci.value_or("(unset)");
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
}

TEST(DiarizerModels, LoadsAStoreThatHoldsBothModelsWithoutTheHub) {
    OfflineHub offline;
    testing::TemporaryDirectory root;
    writeModels(root / repositoryFolder());
    testing::LogCapture logs;
    platform::ml::MLModelConfiguration configuration;
    // cpuOnly is neither of the defaults tested above, so finding it on the loaded model shows
    // that the caller's configuration was used.
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    const auto models = DiarizerModels::download(root / repositoryFolder(), configuration);
    EXPECT_EQ(models.segmentationModel()->modelDescription().inputNames, std::vector<std::string>{"audio"});
    EXPECT_EQ(models.embeddingModel()->modelDescription().outputNames, std::vector<std::string>{"embedding"});
    EXPECT_EQ(models.segmentationModel()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_GE(models.compilationDuration(), 0.0);
    EXPECT_TRUE(logs.contains("Checking for diarizer models..."));
    // The folder carries the repository's name, so the warning provoked in the next test must not
    // appear.
    EXPECT_FALSE(logs.containsFragment("is not named"));
}

TEST(DiarizerModels, AFolderOfAnotherNameMeansItsRepositorySibling) {
    OfflineHub offline;
    testing::TemporaryDirectory root;
    writeModels(root / repositoryFolder());
    testing::LogCapture logs;
    // The given name is not the repository's, so the models are taken from the repository folder
    // beside it. The given folder is neither needed nor created.
    DiarizerModels::load(root / "my-models");
    EXPECT_FALSE(fs::exists(root / "my-models"));
    // Level, category and folder name are matched instead of the full text, so the wording of the
    // warning may change.
    bool warned = false;
    for (const auto &entry : logs.entries())
        warned = warned || (entry.level == AppLogger::Level::warning && entry.category == "DiarizerModels" &&
                            entry.message.find("my-models") != std::string::npos);
    EXPECT_TRUE(warned);

    // Forgets the warning from above, which would otherwise fail the check below.
    logs.clear();
    // Appending an empty part leaves a trailing separator, and the last component of such a path
    // is empty. The folder must be recognised by name all the same.
    EXPECT_NO_THROW(DiarizerModels::load(root.path() / repositoryFolder() / ""));
    EXPECT_FALSE(logs.containsFragment("is not named"));
}

TEST(DiarizerModels, WithoutAFolderUsesTheModelStore) {
    OfflineHub offline;
    testing::TemporaryDirectory home;
    ScopedEnvironment dataHome("XDG_DATA_HOME", home.path().string());
    EXPECT_EQ(DiarizerModels::defaultModelsDirectory(), home / "Sonvale" / "Models" / repositoryFolder());
    // The store is still empty and the hub is offline, so this load has nowhere to get models
    // from. It has to come before writeModels().
    EXPECT_THROW(DiarizerModels::load(), platform::Error);
    writeModels(DiarizerModels::defaultModelsDirectory());
    EXPECT_NO_THROW(DiarizerModels::load());
    EXPECT_NO_THROW(DiarizerModels::downloadIfNeeded());
}

TEST(DiarizerModels, NeedsBothModelsFromTheLoad) {
    testing::TemporaryDirectory root;
    writeModels(root.path());
    const auto models = DiarizerModels::load(root / "pyannote_segmentation.mlmodelc", root / "wespeaker_v2.mlmodelc");
    // Loaded models are looked up by file name, so the keys must match the names in the repository
    // exactly. Here the embedding model is left out.
    DiarizerModels::LoadedModels loaded{{"pyannote_segmentation.mlmodelc", models.segmentationModel()}};
    try {
        DiarizerModels::fromLoadedModels(loaded, std::chrono::steady_clock::now());
        FAIL() << "one model was enough";
    } catch (const DiarizerError &error) {
        EXPECT_EQ(error.kind(), DiarizerErrorCode::modelDownloadFailed);
        EXPECT_STREQ(error.what(), "Failed to download required models.");
    }
    loaded.emplace("wespeaker_v2.mlmodelc", models.embeddingModel());
    // Compares the models themselves: the very instance put into the map comes back, not a
    // reloaded one.
    EXPECT_EQ(DiarizerModels::fromLoadedModels(loaded, std::chrono::steady_clock::now()).embeddingModel(),
              models.embeddingModel());
    // Given file paths, a missing model is reported as a load error and not as
    // modelDownloadFailed.
    EXPECT_THROW(DiarizerModels::load(root / "missing.mlmodelc", root / "wespeaker_v2.mlmodelc"),
                 platform::ml::MLModelError);
}

} // namespace
} // namespace sonvale
