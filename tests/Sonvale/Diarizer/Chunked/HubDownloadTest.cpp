#include "StandInModels.hpp"
#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/Download/RepositoryDownload/FakeModelHub.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include "Sonvale/Diarizer/Core/DiarizerModels.hpp"
#include "Sonvale/Diarizer/Extraction/CampPlusEmbedder.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "platform/ml/Model.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace stand_in = testing::stand_in;
using testing::FakeModelHub;

std::string contentOf(const fs::path &file) {
    // Binary mode keeps the bytes of the model files unchanged on platforms that translate line
    // ends.
    std::ifstream input(file, std::ios::binary);
    std::ostringstream content;
    // For an empty file this sets the stream's fail bit, but str() still returns an empty string.
    content << input.rdbuf();
    return content.str();
}

std::string pinnedRevision(Repo repo) {
    return ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
}

using ModelWrite = void (*)(const fs::path &folder);

// A hub of the repository at its pinned revision, serving the named models written into `scratch`.
std::unique_ptr<FakeModelHub> hubServing(Repo repo, const fs::path &scratch,
                                         const std::vector<std::pair<std::string, ModelWrite>> &models) {
    auto hub = std::make_unique<FakeModelHub>(repo, pinnedRevision(repo));
    for (const auto &[name, write] : models) {
        write(scratch / name);
        for (const auto &entry : fs::recursive_directory_iterator(scratch / name)) {
            if (entry.is_regular_file())
                hub->add((fs::path(name) / fs::relative(entry.path(), scratch / name)).generic_string(),
                         contentOf(entry.path()));
        }
    }
    return hub;
}

TEST(ChunkedModelsFromTheHub, DownloadsOnceAndThenLoadsFromTheStore) {
    // Holds both the published files and the store, in separate folders, so the store starts out
    // empty.
    testing::TemporaryDirectory models;
    const auto published = hubServing(Repo::diarizer, models / "published",
                                      {{"pyannote_segmentation.mlmodelc", stand_in::writeSegmentationModel},
                                       {"wespeaker_v2.mlmodelc", stand_in::writeEmbeddingModel}});
    FakeModelHub &hub = *published;
    testing::ScopedHub scope(hub.baseURL());
    testing::VirtualSleeper sleeper;

    // The last component has to be the repository's folder name, or the models would go to a
    // sibling of that name.
    const fs::path folder = models / "store" / Repo(Repo::diarizer).folderName();
    testing::ProgressLog progress;
    const DiarizerModels downloaded = DiarizerModels::download(folder, std::nullopt, progress.handler());
    EXPECT_EQ(downloaded.segmentationModel()->modelDescription().outputNames, std::vector<std::string>{"segments"});
    EXPECT_FALSE(hub.fetchedFiles().empty());
    ASSERT_FALSE(progress.reports().empty());
    // The final report has to reach exactly 1, whatever the steps before it were.
    EXPECT_EQ(progress.reports().back().fractionCompleted, 1.0);

    hub.resetStatistics();
    // Read after the reset, so the comparison holds whether or not the reset clears this counter.
    const std::size_t requestsBefore = hub.requestCount();
    DiarizerModels::load(folder);
    // Not a single request is allowed, not even one that asks whether the files are current.
    EXPECT_EQ(hub.requestCount(), requestsBefore);
}

TEST(CampPlusModelsFromTheHub, DownloadsMissingModelsAndForcedDownloadsFetchAgain) {
    testing::TemporaryDirectory home;
    // Moves the default store into the temporary folder, since load() and download() are called
    // here without a path.
    testing::ScopedEnvironment dataHome("XDG_DATA_HOME", home.path().string());
    const auto published = hubServing(Repo::campPlus, home / "published",
                                      {{"CamPlusPreprocessor.mlmodelc", stand_in::writeCampPlusPreprocessor},
                                       {"CamPlusPlus.mlmodelc", stand_in::writeCampPlusNetwork}});
    FakeModelHub &hub = *published;
    testing::ScopedHub scope(hub.baseURL());
    testing::VirtualSleeper sleeper;

    // The store is empty, so this load has to download both models first.
    std::unique_ptr<CampPlusEmbedder> embedder = CampPlusEmbedder::load();
    EXPECT_TRUE(CampPlusModels::modelsExist(CampPlusModels::modelFolder()));
    const auto embedding = embedder->embed(stand_in::voices({{stand_in::voiceAFrequency(), 1.0}}));
    // A vector compared with itself gives 1 unless it is zero or not finite, so this shows that
    // the downloaded models yield a usable embedding.
    EXPECT_NEAR(CampPlusEmbedder::cosine(embedding, embedding), 1.0F, 1e-5F);

    // Noted before the reset clears the list; the forced download is measured against it.
    const std::size_t fetched = hub.fetchedFiles().size();
    hub.resetStatistics();
    testing::LogCapture logs;
    CampPlusModels::download();
    EXPECT_TRUE(hub.fetchedFiles().empty());
    EXPECT_TRUE(logs.contains("CAM++ models already present at: " + CampPlusModels::modelFolder().string()));
    // With the flag set, the models present do not count, and as many files are fetched as the
    // first time.
    CampPlusModels::download(true);
    EXPECT_EQ(hub.fetchedFiles().size(), fetched);
}

} // namespace
} // namespace sonvale
