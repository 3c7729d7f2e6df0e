/*
 * Checks how a model package is prepared for loading and which locations are accepted. The fixture
 * gives each test its own folder and points TMPDIR into it, so each temporary copy that prepare
 * makes can be seen and counted. A package without links is used where it lies, while one with
 * links is copied as real files into a temporary folder. Failing cases must leave that folder
 * empty. The last test goes through QuorvelManager::loadFrom to cover the location checks.
 */
#include "QuorvelErrorText.hpp"
#include "Sonvale/Decision/Quorvel/QuorvelPackage.hpp"
#include "Sonvale/Decision/Quorvel/QuorvelError.hpp"
#include "Sonvale/Decision/Quorvel/QuorvelManager.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

using namespace sonvale;
using sonvale::testing::quorvelErrorOf;
namespace fs = std::filesystem;

namespace {

// A private scratch folder that is also the process's temporary directory while the test runs, so
// leftovers of a copy can be counted.
class QuorvelPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *previous = std::getenv("TMPDIR");
        // The value is copied because the pointer from getenv may no longer hold it once setenv
        // has run.
        if (previous)
            previousTmp_ = previous;
        // Must be worked out before TMPDIR changes, since temp_directory_path reads that variable.
        // The process id and test name keep parallel runs apart.
        base_ = fs::temp_directory_path() / ("quorvel-package-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        // The folder has to exist before TMPDIR names it, because temp_directory_path reports an
        // error for a missing directory.
        fs::create_directories(base_ / "tmp");
        ::setenv("TMPDIR", (base_ / "tmp").c_str(), 1);
    }
    // Puts the environment back before deleting the folder, so TMPDIR does not name a removed
    // directory. A variable that was unset is unset again and not left empty.
    void TearDown() override {
        if (previousTmp_)
            ::setenv("TMPDIR", previousTmp_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        fs::remove_all(base_);
    }

    // A package folder with a manifest and a weight file.
    fs::path makePackage() {
        const auto package = base_ / "model.mlpackage";
        fs::create_directories(package / "Data" / "weights");
        // The stream is a temporary, so the file is written out and closed by the end of the
        // statement.
        std::ofstream(package / "Manifest.json") << "{}";
        std::ofstream(package / "Data" / "weights" / "weight.bin") << "weights";
        return package;
    }

    // Counts direct entries only, so one copied package adds one, however many files it holds.
    std::size_t temporaryFolders() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(base_ / "tmp"), fs::directory_iterator()));
    }

    // A file that cannot be opened reads as an empty string, so comparing with nonempty text also
    // proves that the file exists.
    static std::string read(const fs::path &file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path base_;
    // Stays empty when TMPDIR was not set at all.
    std::optional<std::string> previousTmp_;
};

} // namespace

TEST_F(QuorvelPackageTest, LinkFreePackageIsUsedInPlace) {
    const auto package = makePackage();
    // The link is in the path leading to the package, not inside it. That alone must not cause a
    // copy, but the returned path has it resolved.
    fs::create_directory_symlink(base_, base_ / "via-link");
    const auto prepared = QuorvelPackage::prepare(base_ / "via-link" / "model.mlpackage");
    EXPECT_EQ(prepared.url, fs::canonical(package));
    EXPECT_FALSE(prepared.temporaryDirectory);
    EXPECT_EQ(temporaryFolders(), 0u);
}

TEST_F(QuorvelPackageTest, LinkedWeightsAreCopiedAsRealFiles) {
    const auto package = makePackage();
    const auto outside = base_ / "store" / "blob";
    fs::create_directories(outside.parent_path());
    std::ofstream(outside) << "real weights";
    // The ordinary file has to go first, as create_symlink fails when the name is taken.
    fs::remove(package / "Data" / "weights" / "weight.bin");
    fs::create_symlink(outside, package / "Data" / "weights" / "weight.bin");

    const auto prepared = QuorvelPackage::prepare(package);
    ASSERT_TRUE(prepared.temporaryDirectory);
    // The copy keeps the package's own folder name inside the temporary directory, so its
    // extension is kept too.
    EXPECT_EQ(prepared.url, *prepared.temporaryDirectory / "model.mlpackage");
    const auto copied = prepared.url / "Data" / "weights" / "weight.bin";
    EXPECT_FALSE(fs::is_symlink(copied));
    EXPECT_EQ(read(copied), "real weights");
    // Files that were never links are copied along with the linked one.
    EXPECT_EQ(read(prepared.url / "Manifest.json"), "{}");
    EXPECT_EQ(prepared.temporaryDirectory->parent_path(), base_ / "tmp");
}

TEST_F(QuorvelPackageTest, UnsafePackagesAreRefusedWithoutLeftovers) {
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> spoil;
        std::string error;
    };
    const std::string prefix = "Invalid QUORVEL model: ";
    const std::vector<Case> cases{
        {"folder linked to its parent",
         [](const fs::path &p) { fs::create_directory_symlink(p / "Data", p / "Data" / "weights" / "loop"); },
         prefix + "Package contains a symbolic-link cycle"},
        {"FIFO without links", [](const fs::path &p) { ASSERT_EQ(::mkfifo((p / "Data" / "pipe").c_str(), 0600), 0); },
         prefix + "Package contains an unsupported file type"},
        {"FIFO behind a link",
         [this](const fs::path &p) {
             // This FIFO lies outside the package and is reached only through the link, so the
             // type of the link's target has to be checked.
             ASSERT_EQ(::mkfifo((base_ / "pipe").c_str(), 0600), 0);
             fs::create_symlink(base_ / "pipe", p / "Data" / "weights" / "weight.bin.link");
         },
         prefix + "Package contains an unsupported file type"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes links without following them, so the looping link of the first case
        // does not lead it astray.
        fs::remove_all(base_ / "model.mlpackage");
        fs::remove(base_ / "pipe");
        const auto package = makePackage();
        c.spoil(package);
        EXPECT_EQ(quorvelErrorOf([&] { QuorvelPackage::prepare(package); }), c.error);
        EXPECT_EQ(temporaryFolders(), 0u);
    }

    // A dangling link fails with the file system's error, also without leftovers.
    fs::remove_all(base_ / "model.mlpackage");
    const auto package = makePackage();
    // create_symlink does not need its target to exist, which is how the dangling link is made.
    fs::create_symlink(base_ / "missing", package / "Data" / "gone");
    EXPECT_THROW(QuorvelPackage::prepare(package), fs::filesystem_error);
    EXPECT_EQ(temporaryFolders(), 0u);
}

TEST_F(QuorvelPackageTest, LoadingTakesOnlyLocalModelFolders) {
    const auto package = makePackage();
    const std::string prefix = "Invalid QUORVEL model: ";
    struct Case {
        std::string location, error;
    };
    // The plain path ending in .MLPACKAGE gets as far as the extension check, so paths without a
    // scheme count as local and the extension is case-sensitive. A file URL that names a host is
    // refused as not local.
    const std::vector<Case> cases{
        {"https://example.invalid/model.mlpackage", "A local file URL is required"},
        {"file://host/model.mlpackage", "A local file URL is required"},
        {"", "A local file URL is required"},
        {(base_ / "model.MLPACKAGE").string(), "Expected a .mlpackage or .mlmodelc URL"},
        {"file://" + (base_ / "model.onnx").string(), "Expected a .mlpackage or .mlmodelc URL"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(quorvelErrorOf([&] { QuorvelManager::loadFrom(c.location, platform::ml::MLComputeUnits::cpuOnly); }),
                  prefix + c.error)
            << c.location;
    // The package above is no real model: compiling it fails with the runtime's error, not ours.
    EXPECT_ANY_THROW(QuorvelManager::loadFrom("file://" + package.string(), platform::ml::MLComputeUnits::cpuOnly));
    // Covers the refusals and the failed load together: none may leave a folder behind.
    EXPECT_EQ(temporaryFolders(), 0u);
}
