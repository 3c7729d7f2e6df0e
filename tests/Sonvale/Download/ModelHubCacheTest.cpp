/*
 * Clears cached models from throwaway directories and checks both what goes and what stays. One
 * test passes the store path directly; the fixture tests instead point XDG_DATA_HOME and HOME at
 * paths of their choosing, since clearAllCaches takes no argument. Files outside the caches act as
 * bystanders that have to survive.
 */
#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ScopedEnvironment;
using testing::TemporaryDirectory;

// Parents come first because ofstream creates no directories. The temporary stream closes at the
// end of its statement, so the one-byte file is complete on return.
void touch(const fs::path &file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

TEST(ModelHubCache, ClearCacheDeletesOnlyTheRepositorysFolder) {
    TemporaryDirectory models;
    const Repo repo = Repo::diarizer;
    const auto folder = models / repo.folderName();
    touch(folder / "Segmentation.mlmodelc" / "model.mil");
    touch(models / "other" / "keep.bin");

    ModelHub::clearCache(repo, models.path());

    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(models / "other" / "keep.bin"));
    EXPECT_NO_THROW(ModelHub::clearCache(repo, models.path())); // never downloaded: quietly nothing
}

// A home and an application-support folder of our own, with something in every cache.
class ModelHubClearAll : public ::testing::Test {
protected:
    fs::path dataHome() const { return root_ / "data"; }
    fs::path models() const { return dataHome() / "Sonvale" / "Models"; }
    fs::path home() const { return root_ / "home"; }

    // Paths come from root_, not from HOME, so the files land in the same place whatever HOME a
    // test sets.
    void fillCaches() {
        touch(models() / "repo" / "weights.bin");
        touch(home() / ".cache" / "sonvale" / "kokoro" / "voice.bin");
        touch(home() / "notes.txt");
    }

    TemporaryDirectory root_;
    // Must stay below root_: members initialise in declaration order and this one reads root_.
    ScopedEnvironment dataHomeVariable_{"XDG_DATA_HOME", (root_ / "data").string()};
    LogCapture log_;
};

TEST_F(ModelHubClearAll, DeletesTheModelStoreAndTheSynthesisCache) {
    ScopedEnvironment homeVariable("HOME", home().string());
    fillCaches();

    ModelHub::clearAllCaches();

    EXPECT_FALSE(fs::exists(models()));
    EXPECT_FALSE(fs::exists(home() / ".cache" / "sonvale"));
    EXPECT_TRUE(fs::exists(home() / "notes.txt"));
    EXPECT_TRUE(fs::exists(dataHome()));
    const auto lines = log_.messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "All model caches cleared"), 1);

    ModelHub::clearAllCaches(); // nothing left: still quiet and logged
    // Counts every captured line, so the second call may add its closing message and nothing else.
    EXPECT_EQ(log_.messages().size(), 2u);
}

TEST_F(ModelHubClearAll, DeletesNothingWhenTheHomeFolderIsEmptyOrTheRoot) {
    for (const char *unsafeHome : {"", "/", "//", "relative/home"}) {
        ScopedEnvironment homeVariable("HOME", std::string(unsafeHome));
        // Filled again each round, so a deletion in one round cannot hide behind another.
        fillCaches();
        log_.clear();

        ModelHub::clearAllCaches();

        // The model store does not lie under HOME, yet it stays too: a refused HOME stops the
        // whole clearing.
        EXPECT_TRUE(fs::exists(models() / "repo" / "weights.bin")) << '"' << unsafeHome << '"';
        EXPECT_FALSE(log_.contains("All model caches cleared")) << '"' << unsafeHome << '"';
    }
}

} // namespace
} // namespace sonvale
