#include "Sonvale/Shared/Download/FolderSetAside.hpp"
#include "support/FileContents.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sonvale {
namespace {

namespace fs = std::filesystem;

class FolderSetAsideTest : public ::testing::Test {
protected:
    void SetUp() override { testing::writeFile(folder / "model.bin", "old"); }
    testing::TemporaryDirectory root;
    const fs::path folder = root / "repo";
};

TEST_F(FolderSetAsideTest, AFailedRepairPutsTheFolderBackAsItWas) {
    {
        FolderSetAside aside(folder);
        EXPECT_FALSE(fs::exists(folder));
        testing::writeFile(folder / "partial.bin", "half a download"); // what the failed repair left
    }
    EXPECT_EQ(testing::entryNames(root.path()), std::vector<std::string>{"repo"});
    EXPECT_EQ(testing::entryNames(folder), std::vector<std::string>{"model.bin"});
    EXPECT_EQ(testing::readFile(folder / "model.bin"), "old");
}

TEST_F(FolderSetAsideTest, ASuccessfulRepairDeletesTheOldCopy) {
    FolderSetAside aside(folder);
    testing::writeFile(folder / "model.bin", "new");
    aside.discard();
    EXPECT_EQ(testing::entryNames(root.path()), std::vector<std::string>{"repo"});
    EXPECT_EQ(testing::readFile(folder / "model.bin"), "new");
}

TEST_F(FolderSetAsideTest, ARepairInsideARepairKeepsBothCopiesApart) {
    FolderSetAside outer(folder);
    testing::writeFile(folder / "model.bin", "first new copy");
    {
        FolderSetAside inner(folder);
        testing::writeFile(folder / "model.bin", "second new copy");
    } // the inner repair failed: the first new copy comes back, the original still waits
    EXPECT_EQ(testing::readFile(folder / "model.bin"), "first new copy");
    outer.restore();
    EXPECT_EQ(testing::readFile(folder / "model.bin"), "old");
    EXPECT_EQ(testing::entryNames(root.path()), std::vector<std::string>{"repo"});
}

// A copy found waiting aside was never replaced by a whole one (it would have been moved away to be
// deleted first): it is the last whole copy, and comes back in place of what the killed run left.
TEST_F(FolderSetAsideTest, ACopyAKilledRunLeftAsideComesBackInPlaceOfWhatThatRunMade) {
    testing::writeFile(root / ".repo.set-aside" / "model.bin", "last whole");
    testing::writeFile(root / ".repo.deleting" / "model.bin", "half deleted");
    {
        FolderSetAside aside(folder);
        EXPECT_TRUE(aside.isSetAside());
        EXPECT_FALSE(fs::exists(root / ".repo.deleting"));
        testing::writeFile(folder / "model.bin", "new");
    }
    EXPECT_EQ(testing::entryNames(root.path()), std::vector<std::string>{"repo"});
    EXPECT_EQ(testing::entryNames(folder), std::vector<std::string>{"model.bin"});
    EXPECT_EQ(testing::readFile(folder / "model.bin"), "last whole");

    // Killed inside a repair inside a repair: the outer copy ends in place, whatever order the names list in.
    testing::writeFile(root / ".repo.set-aside" / "model.bin", "original");
    testing::writeFile(root / ".repo.set-aside-2" / "model.bin", "first new copy");
    FolderSetAside::recover(folder);
    EXPECT_EQ(testing::entryNames(root.path()), std::vector<std::string>{"repo"});
    EXPECT_EQ(testing::readFile(folder / "model.bin"), "original");

    // Nothing in place: the copy aside simply returns.
    fs::remove_all(folder);
    testing::writeFile(root / ".repo.set-aside" / "model.bin", "only copy");
    FolderSetAside::recover(folder);
    EXPECT_EQ(testing::readFile(folder / "model.bin"), "only copy");
}

TEST_F(FolderSetAsideTest, ACopyHeldAsideByThisProcessIsNoLeftoverAndAMissingFolderIsNothingToKeep) {
    FolderSetAside outer(folder);
    testing::writeFile(folder / "model.bin", "new");
    FolderSetAside::recover(folder);
    EXPECT_EQ(testing::readFile(folder / "model.bin"), "new");
    outer.discardReplaced();
    EXPECT_EQ(testing::entryNames(root.path()), std::vector<std::string>{"repo"});

    FolderSetAside nothing(root / "absent");
    nothing.restore();
    EXPECT_FALSE(fs::exists(root / "absent"));
}

} // namespace
} // namespace sonvale
