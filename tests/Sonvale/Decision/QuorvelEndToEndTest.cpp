// The option chooser on stand-in models through the real runtime: served by the loopback hub, compiled
// from packages, and refused when they break the contract.
#include "FakeModelHub.hpp"
#include "QuorvelErrorText.hpp"
#include "Sonvale/Decision/Quorvel/QuorvelError.hpp"
#include "Sonvale/Decision/Quorvel/QuorvelManager.hpp"
#include "Sonvale/Repo.hpp"
#include "quorvel-standins/QuorvelStandIns.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

using namespace sonvale;
using namespace sonvale::standins;
using sonvale::testing::FakeModelHub;
using sonvale::testing::quorvelErrorOf;
using sonvale::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

constexpr auto kCpu = platform::ml::MLComputeUnits::cpuOnly;
// Serves both as the folder name offered by the hub and as the one looked for in the store after a
// load.
const std::string kModelFile = "quorvel_fp16_options32.mlmodelc";

// The loopback hub serving one generated model folder as the quorvel repository; REGISTRY_URL points
// at it while it lives.
class QuorvelHub {
public:
    // Generates the model in scratch_ and registers each regular file under its path relative to
    // scratch_, so served paths begin with kModelFile. REGISTRY_URL is changed last: if an earlier
    // step throws, the destructor does not run, and there is then nothing to restore.
    explicit QuorvelHub(QuorvelVariant variant) : hub_(Repo::quorvel, Repo(Repo::quorvel).revision()) {
        const auto model = scratch_ / kModelFile;
        writeQuorvelModel(model, variant);
        for (const auto &entry : fs::recursive_directory_iterator(model)) {
            if (!entry.is_regular_file())
                continue;
            // Binary mode and a raw stream iterator keep the bytes as they are, including
            // whitespace and zero bytes in weight files.
            std::ifstream input(entry.path(), std::ios::binary);
            hub_.add(fs::relative(entry.path(), scratch_.path()).generic_string(),
                     std::string(std::istreambuf_iterator<char>(input), {}));
        }
        if (const char *previous = std::getenv("REGISTRY_URL"))
            previous_ = previous;
        ::setenv("REGISTRY_URL", hub_.baseURL().c_str(), 1);
    }
    // The body runs before the members are destroyed, so REGISTRY_URL stops naming the hub while
    // hub_ still exists.
    ~QuorvelHub() {
        if (previous_)
            ::setenv("REGISTRY_URL", previous_->c_str(), 1);
        else
            ::unsetenv("REGISTRY_URL");
    }

    // Counts fetches of the model's program file as a measure of whole downloads: fetching the
    // model again would raise the count.
    std::size_t programFetches() const {
        const auto fetched = hub_.fetchedFiles();
        return static_cast<std::size_t>(std::count_if(fetched.begin(), fetched.end(), [](const std::string &path) {
            return path.find("model.mil") != std::string::npos;
        }));
    }

private:
    TemporaryDirectory scratch_;
    FakeModelHub hub_;
    std::optional<std::string> previous_;
};

// The expected logits fit minus the difference in length between option and context. "wxyz" has 4
// bytes, so "ab" gives -2, "abcdefgh" gives -4, and "abcd" matches exactly and wins at index 2.
void expectLengthMatch(const QuorvelManager &manager) {
    const std::vector<std::string> options{"ab", "a longer one", "abcd", "abcdefgh"};
    const auto result = manager.score("wxyz", options);
    EXPECT_EQ(result.selectedIndex, 2);
    EXPECT_EQ(result.selectedOption, "abcd");
    ASSERT_EQ(result.logits.size(), 4u);
    EXPECT_NEAR(result.logits[0], -2.0f, 1e-5f);
    EXPECT_NEAR(result.logits[3], -4.0f, 1e-5f);
    // The probabilities computed from the logits must agree with the ones the model itself
    // returned.
    for (std::size_t i = 0; i < options.size(); ++i)
        EXPECT_NEAR(result.probabilities[i], result.rawProbabilities[i], 1e-5f) << i;
}

} // namespace

// The hub has to be constructed before load(), because its constructor is what points REGISTRY_URL
// at the loopback server. Progress is only checked for having been reported at least once.
TEST(QuorvelEndToEnd, DownloadedStandInChoosesTheOptionOfMatchingLength) {
    QuorvelHub hub(QuorvelVariant::contract);
    TemporaryDirectory store;
    std::vector<double> progress;
    const auto manager = QuorvelManager::load(
        store.path(), kCpu, [&](const DownloadProgress &p) { progress.push_back(p.fractionCompleted); });
    expectLengthMatch(*manager);
    EXPECT_TRUE(fs::exists(store / Repo(Repo::quorvel).folderName() / kModelFile));
    EXPECT_FALSE(progress.empty());
}

TEST(QuorvelEndToEnd, WithoutCacheDirectoryTheModelsRootIsUsed) {
    QuorvelHub hub(QuorvelVariant::contract);
    TemporaryDirectory dataHome;
    const char *previous = std::getenv("XDG_DATA_HOME");
    // Takes a copy, because the pointer from getenv may not survive the setenv that follows.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_DATA_HOME", dataHome.path().c_str(), 1);
    // With no directory given, load() falls back to Sonvale/Models under XDG_DATA_HOME. The
    // variable is put back before scoring, so only the load depends on it.
    const auto manager = QuorvelManager::load(std::nullopt, kCpu);
    saved ? ::setenv("XDG_DATA_HOME", saved->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    expectLengthMatch(*manager);
    EXPECT_TRUE(fs::exists(dataHome / "Sonvale" / "Models" / Repo(Repo::quorvel).folderName() / kModelFile));
}

TEST(QuorvelEndToEnd, ModelOutsideTheContractIsRefusedWithoutSecondDownload) {
    QuorvelHub hub(QuorvelVariant::fourthInput);
    TemporaryDirectory store;
    EXPECT_EQ(quorvelErrorOf([&] { QuorvelManager::load(store.path(), kCpu); }),
              "Invalid QUORVEL model: Unexpected input names");
    // Exactly one fetch says two things: the model was really downloaded before it was refused,
    // and the refusal did not lead to another attempt.
    EXPECT_EQ(hub.programFetches(), 1u);
}

TEST(QuorvelEndToEnd, LocalModelsThroughTheRuntime) {
    TemporaryDirectory folder;
    writeQuorvelPackage(folder / "chooser.mlpackage");
    expectLengthMatch(*QuorvelManager::loadFrom("file://" + (folder / "chooser.mlpackage").string(), kCpu));

    struct Case {
        QuorvelVariant variant;
        std::string error;
        bool atScoring;
    };
    const std::vector<Case> cases{
        {QuorvelVariant::nanLogits, "Invalid QUORVEL output: Model outputs contain a nonfinite value", true},
        {QuorvelVariant::paddedMass, "Invalid QUORVEL output: Padded options received probability mass", true},
        {QuorvelVariant::fourthInput, "Invalid QUORVEL model: Unexpected input names", false},
        {QuorvelVariant::floatContext, "Invalid QUORVEL model: Unexpected shape or type for context_ids", false},
    };
    for (const auto &c : cases) {
        // The variant number in the name gives each case its own folder, so no case loads files
        // written by another.
        const auto path = folder / ("variant" + std::to_string(static_cast<int>(c.variant)) + ".mlmodelc");
        writeQuorvelModel(path, c.variant);
        // Loading and scoring share one lambda, so an error from either step is caught. The wrong
        // inputs concern the model's declared interface, while nonfinite logits and padded mass
        // are found in its outputs.
        const auto error = quorvelErrorOf([&] {
            const auto manager = QuorvelManager::loadFrom(path.string(), kCpu);
            manager->score("ctx", {"a", "bb", "ccc"});
        });
        EXPECT_EQ(error, c.error) << static_cast<int>(c.variant);
    }
}

// Moves the weight file out of the package and leaves a symbolic link in its place, then checks
// that loading still gives the usual scores, keeps the link and removes its own copy.
TEST(QuorvelEndToEnd, PackageWithLinkedWeightsIsCompiledFromACopy) {
    TemporaryDirectory folder;
    const auto package = folder / "chooser.mlpackage";
    writeQuorvelPackage(package);
    fs::path weights;
    for (const auto &entry : fs::recursive_directory_iterator(package))
        if (entry.path().filename() == "weight.bin")
            weights = entry.path();
    if (weights.empty())
        GTEST_SKIP() << "the stand-in package has no weight file to link";
    const auto outside = folder / "blob";
    // The rename must come first, since create_symlink fails when the link's path already exists.
    fs::rename(weights, outside);
    fs::create_symlink(outside, weights);

    // A private temporary directory shows what the copy leaves behind.
    const auto temporary = folder / "tmp";
    fs::create_directories(temporary);
    const char *previous = std::getenv("TMPDIR");
    // Saved as a string before TMPDIR is overwritten, for the restore after the load.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("TMPDIR", temporary.c_str(), 1);
    expectLengthMatch(*QuorvelManager::loadFrom(package.string(), kCpu));
    saved ? ::setenv("TMPDIR", saved->c_str(), 1) : ::unsetenv("TMPDIR");

    EXPECT_TRUE(fs::is_symlink(weights)) << "the caller's package was changed";
    // Looks for the package name alone, so other files left in the temporary directory do not fail
    // the test.
    for (const auto &entry : fs::recursive_directory_iterator(temporary))
        EXPECT_NE(entry.path().filename(), "chooser.mlpackage") << "the copy was left behind: " << entry.path();
}
