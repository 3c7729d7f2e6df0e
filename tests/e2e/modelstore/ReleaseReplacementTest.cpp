#include "Sonvale/ASR/Shared/ModelSetDownload.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "e2e/support/ModelRepositoryFixtures.hpp"
#include "e2e/support/StandInHub.hpp"
#include "e2e/support/UnmovableFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using testing::StandInHub;

void downloadRepository() {
    ModelHub::download(Repo::diarizer, MLModelConfigurationUtils::defaultModelsDirectory());
}

void forceModelSet() {
    static const AppLogger logger("ReleaseReplacementTest");
    downloadModelSet(
        Repo::diarizer, std::nullopt, "Diarizer", true, [](const fs::path &) { return true; }, {}, logger);
}

struct ReplacementCase {
    const char *name;
    std::function<void()> replace;
    // The older release carries another revision's marker (else the current one).
    bool olderRevision;
    bool unmovable;
    // Whether a replacement that succeeds leaves nothing of the older release.
    bool replacesWhole;
};

// Every store entry that replaces a release keeps the old one, byte for byte, when the new one cannot
// arrive: set aside, or, when the folder cannot be moved, never deleted. What replaces it arrives whole.
TEST(ReleaseReplacement, TheOldReleaseSurvivesAnOutageAndGoesOnlyOnceTheNewOneIsWhole) {
    const ReplacementCase cases[] = {
        {"another revision", downloadRepository, true, false, true},
        {"another revision, unmovable folder", downloadRepository, true, true, true},
        {"forced model set", forceModelSet, false, false, true},
        {"forced model set, unmovable folder", forceModelSet, false, true, false},
    };
    const std::string revision = ModelRegistry::mapRevision(Repo(Repo::diarizer).remotePath(),
                                                            Repo(Repo::diarizer).revision());
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        StandInHub hub(Repo::diarizer, testing::plainDiarizerFiles());
        const fs::path folder = hub.repositoryFolder();
        downloadRepository();
        std::optional<testing::UnmovableFolder> unmovable;
        if (row.unmovable)
            unmovable.emplace(folder);
        const auto makeOlder = [&] {
            std::ofstream(folder / ModelCache::kRevisionMarker) << (row.olderRevision ? "an-older-revision" : revision)
                                                                << "\n";
            std::ofstream(folder / "only-in-the-older-release.bin") << "old";
        };
        const auto expectNoStagingLeft = [&](const char *when) {
            for (const char *name :
                 {".incoming-release", ".installing-release", ".outgoing-release", ".previous-release"})
                EXPECT_FALSE(fs::exists(folder / name)) << when << ": " << name;
            EXPECT_FALSE(fs::exists(folder.parent_path() / ("." + folder.filename().string() + ".set-aside")))
                << when;
        };

        makeOlder();
        EXPECT_NO_THROW(row.replace());
        EXPECT_EQ(ModelCache::fitsRevision(folder, revision), true);
        EXPECT_EQ(fs::exists(folder / "only-in-the-older-release.bin"), !row.replacesWhole);
        EXPECT_TRUE(ModelCache::missingModels(folder, ModelNames::getRequiredModelNames(Repo::diarizer)).empty());
        expectNoStagingLeft("after a replacement");

        makeOlder();
        const auto before = testing::filesBelow(folder);
        const std::string failing = *ModelNames::getRequiredModelNames(Repo::diarizer).begin();
        hub.fail(failing.ends_with(".mlmodelc") ? failing + "/coremldata.bin" : failing, 404);
        try {
            row.replace();
        } catch (const DownloadError &error) {
            if (row.unmovable) {
                EXPECT_NE(std::string(error.what()).find(folder.string()), std::string::npos) << error.what();
            }
        } catch (const std::exception &error) {
            EXPECT_FALSE(row.unmovable) << "not the store's error: " << error.what();
        }
        EXPECT_TRUE(testing::filesBelow(folder) == before) << "the older release is as it was, byte for byte";
        expectNoStagingLeft("after an outage");
    }
}

} // namespace
} // namespace sonvale
