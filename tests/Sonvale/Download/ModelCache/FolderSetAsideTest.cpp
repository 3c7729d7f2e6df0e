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

TEST_F(FolderSetAsideTest, ALeftoverOfAnInterruptedRepairIsReplacedAndAMissingFolderIsNothingToKeep) {
    testing::writeFile(root / ".repo.set-aside" / "stale.bin", "stale");
    {
        FolderSetAside aside(folder);
        EXPECT_FALSE(fs::exists(root / ".repo.set-aside" / "stale.bin"));
    }
    EXPECT_EQ(testing::entryNames(root.path()), std::vector<std::string>{"repo"});
    EXPECT_EQ(testing::readFile(folder / "model.bin"), "old");
    FolderSetAside nothing(root / "absent");
    nothing.restore();
    EXPECT_FALSE(fs::exists(root / "absent"));
}

} // namespace
} // namespace sonvale
