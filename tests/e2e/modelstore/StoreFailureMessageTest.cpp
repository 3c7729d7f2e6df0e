#include "Sonvale/ASR/Paraformer/ParaformerModels.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "e2e/support/ModelRepositoryFixtures.hpp"
#include "e2e/support/StandInHub.hpp"
#include "support/FileSizeCap.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using testing::StandInHub;

// A repository's required files, each larger than the cap the full disk is made of.
std::map<std::string, std::string> largeFiles(Repo repo) {
    std::map<std::string, std::string> files;
    for (const auto &name : ModelNames::getRequiredModelNames(repo))
        files[name.ends_with(".mlmodelc") ? name + "/coremldata.bin" : name] = std::string(64 * 1024, 'w');
    return files;
}

constexpr rlim_t kFullDiskBytes = 1024;

std::string causeText(int error) {
    return std::generic_category().message(error);
}

const fs::path kUnwritableRoot = "/sys/sonvale-model-store";

struct StoreFailureCase {
    const char *name;
    Repo repo;
    std::function<void()> download;
    // The folder the failure names: the repository's folder in the hub's store, unless given.
    std::optional<fs::path> folder;
    // A copy of the folder is there before a forced download.
    bool forced;
    // Any of these causes.
    std::vector<int> causes;
};

// A store that cannot take a download's files fails with the store's error, which names the folder the
// download was for and says why, rather than with a bare file-system error: a full disk while files arrive
// (into a new folder, or into a forced download's copy of one that waits aside), and a store root where
// nothing can be made. A forced download's older copy is back as it was.
TEST(StoreFailureMessages, AStoreThatCannotTakeTheFilesNamesTheFolderAndTheCause) {
    const auto previousSleeper = RetryPolicy::replaceSleeper([](auto, const auto &) {});
    const StoreFailureCase cases[] = {
        {"full disk, new folder",
         Repo::diarizer,
         [] {
             const testing::FileSizeCap full(kFullDiskBytes);
             ModelHub::download(Repo::diarizer, MLModelConfigurationUtils::defaultModelsDirectory());
         },
         std::nullopt,
         false,
         {EFBIG}},
        {"full disk, forced download",
         Repo::paraformerLargeZh,
         [] {
             const testing::FileSizeCap full(kFullDiskBytes);
             ParaformerModels::download(ParaformerPrecision::fp16, true);
         },
         std::nullopt,
         true,
         {EFBIG}},
        // Nothing can be made below /sys, by any user, root included.
        {"store root that cannot be written",
         Repo::diarizer,
         [] { ModelHub::download(Repo::diarizer, kUnwritableRoot); },
         ModelHub::repositoryFolder(Repo::diarizer, kUnwritableRoot),
         false,
         {EPERM, EACCES, EROFS}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        StandInHub hub(row.repo, largeFiles(row.repo));
        const fs::path folder = hub.repositoryFolder();
        std::map<std::string, std::string> older;
        if (row.forced) {
            ModelHub::download(row.repo, MLModelConfigurationUtils::defaultModelsDirectory());
            older = testing::filesBelow(folder);
        }
        try {
            row.download();
            ADD_FAILURE() << "a store that could not take the files reported success";
        } catch (const DownloadError &error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(row.folder.value_or(folder).string()), std::string::npos) << message;
            bool saysWhy = false;
            for (const int cause : row.causes)
                saysWhy = saysWhy || message.find(causeText(cause)) != std::string::npos;
            EXPECT_TRUE(saysWhy) << message;
        } catch (const std::exception &error) {
            ADD_FAILURE() << "a bare error, not the store's: " << error.what();
        }
        if (row.forced) {
            EXPECT_TRUE(testing::filesBelow(folder) == older) << "the older copy is back as it was";
        }
    }
    RetryPolicy::replaceSleeper(previousSleeper);
}

// Every download, load and replacement of a folder takes its lock first: where the store root cannot take
// the lock file, that is the store's error too, naming the folder and the cause.
TEST(StoreFailureMessages, ALockThatCannotBeTakenNamesTheFolderAndTheCause) {
    const fs::path folder = ModelHub::repositoryFolder(Repo::diarizer, kUnwritableRoot);
    try {
        const ModelStoreLock lock(folder);
        ADD_FAILURE() << "a lock file below /sys was made";
    } catch (const DownloadError &error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(folder.string()), std::string::npos) << message;
        bool saysWhy = false;
        for (const int cause : {EPERM, EACCES, EROFS})
            saysWhy = saysWhy || message.find(causeText(cause)) != std::string::npos;
        EXPECT_TRUE(saysWhy) << message;
    } catch (const std::exception &error) {
        ADD_FAILURE() << "a bare error, not the store's: " << error.what();
    }
}

} // namespace
} // namespace sonvale
