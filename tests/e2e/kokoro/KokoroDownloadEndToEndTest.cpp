/*
 * Downloads the models of each Kokoro variant from a local hub into a store under a temporary
 * HOME, then checks the folder, the required files and that the compiled bundles load. A second
 * request for the same variant must give the same folder without contacting the hub.
 */
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "e2e/support/StandInHub.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace sonvale {
namespace {

namespace fs = std::filesystem;

class ScopedHome {
public:
    explicit ScopedHome(const fs::path &home) {
        // Copied before setenv replaces it. An absent HOME stays distinct from an empty one, so
        // the destructor can unset it again.
        if (const char *old = std::getenv("HOME"))
            previous_ = old;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome() { previous_ ? ::setenv("HOME", previous_->c_str(), 1) : ::unsetenv("HOME"); }

private:
    std::optional<std::string> previous_;
};

TEST(KokoroDownloadEndToEnd, EveryVariantDownloadsIntoAnEmptyStoreAndItsBundlesLoad) {
    testing::TemporaryDirectory home;
    // Declared after `home`, so HOME is restored before the temporary folder is removed.
    const ScopedHome scopedHome(home.path());
    const testing::StandInHub hub(Repo::kokoroAne, kokorostandins::writeRepository);

    for (const KokoroAneVariant variant : KokoroAneVariant::allCases()) {
        SCOPED_TRACE(std::string(variant.rawValue()));
        const fs::path folder = KokoroAneResourceDownloader::ensureModels(variant);
        EXPECT_EQ(folder, home / ".cache" / "sonvale" / "Models" / variant.repo().folderName());
        for (const auto &name : ModelNames::getRequiredModelNames(variant.repo())) {
            ASSERT_TRUE(fs::exists(folder / name)) << name;
            // Other required files are checked for presence alone.
            if (fs::path(name).extension() == ".mlmodelc") {
                EXPECT_NO_THROW(platform::ml::MLModel::load(folder / name)) << name;
            }
        }
        // Taken after the first download, so an increase would come from the second call.
        const auto requests = hub.requestCount();
        EXPECT_EQ(KokoroAneResourceDownloader::ensureModels(variant), folder);
        EXPECT_EQ(hub.requestCount(), requests);
    }
}

} // namespace
} // namespace sonvale
