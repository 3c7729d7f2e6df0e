/*
 * Runs ModelHub's loading path end to end, with small real model bundles, a fake hub on loopback
 * and a temporary store. A test prepares the local folder as complete, partial, damaged or empty,
 * loads through loadModels or loadWithRecovery, and then checks the log, the fetch counts and the
 * files left on disk. The fixture tests cover a repository published at "main"; the revision tests
 * cover pinned repositories, whose folder carries a marker file, and loads while the hub is out of
 * reach. Offline mode is a static switch, so tests set it explicitly before the load it concerns.
 */
#include "FakeModelHub.hpp"
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "platform/net/URLError.hpp"
#include "support/FileContents.hpp"
#include "support/HostileFiles.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using platform::ml::writer::DType;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::writer::ModelWriter;
using platform::ml::writer::ref;
using testing::FakeModelHub;
using testing::HubTestServer;
using testing::LogCapture;
using testing::ProgressLog;
using testing::readFile;
using testing::ScopedHub;
using testing::ScriptedResponse;
using testing::TemporaryDirectory;
using testing::VirtualSleeper;
using testing::writeFile;

const std::string kPreprocessor(ModelNames::CampPlus::preprocessorFile);
const std::string kModel(ModelNames::CampPlus::modelFile);

// A real compiled bundle whose weight lives in the weight file, so truncating that file breaks loading.
void writeModel(const fs::path &bundle) {
    // Multiplies a 1 by 16 input by sixteen weights of 2.0. Every bundle gets the same content, so
    // tests tell models apart by path. The input name "x" is what the load checks look for.
    ModelWriter()
        .input("x", DType::fp32, {1, 16})
        .constant("w", DType::fp32, {16}, std::vector<float>(16, 2.0f))
        .op("mul", {{"x", ref("x")}, {"y", ref("w")}}, {{"y", DType::fp32, {1, 16}}})
        .output("y")
        .write(bundle);
}

// Relative path to content of every file below `folder`.
std::map<std::string, std::string> filesBelow(const fs::path &folder) {
    std::map<std::string, std::string> files;
    // The generic form gives forward slashes on every platform, as the hub paths built from these
    // keys need. Folders add no entry, so an empty one left behind does not show in a comparison.
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).generic_string()] = readFile(entry.path()).value();
    return files;
}

void copyBundle(const fs::path &from, const fs::path &to) {
    // Just the parent is made here; the copy creates the bundle folder itself. A file already at
    // the target makes the copy throw, so each target folder is filled once.
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive);
}

void truncateToHalf(const fs::path &file) {
    // Integer division: 101 bytes become 50. The diagnosis test computes the same half for its
    // expected message, so the two must agree.
    fs::resize_file(file, fs::file_size(file) / 2);
}

// Keeps the order of logging and drops other categories, so tests can compare the whole list and
// prove that nothing else was reported at that level.
std::vector<std::string> messagesOf(const LogCapture &logs, AppLogger::Level level) {
    std::vector<std::string> lines;
    for (const auto &entry : logs.entries())
        if (entry.category == "DownloadUtils" && entry.level == level)
            lines.push_back(entry.message);
    return lines;
}

// Compares the full message, unlike the prefix helpers below, so the wording passed in must be
// complete.
bool logged(const LogCapture &logs, AppLogger::Level level, const std::string &message) {
    const auto lines = messagesOf(logs, level);
    return std::find(lines.begin(), lines.end(), message) != lines.end();
}

// Index of the first DownloadUtils line that starts with `prefix`, or -1.
long lineIndex(const LogCapture &logs, const std::string &prefix) {
    // Counts DownloadUtils lines only: with one foreign line followed by "a" and "b" from
    // DownloadUtils, the prefix "b" gives 1. Two results can therefore be compared to tell which
    // line came first.
    long index = 0;
    for (const auto &entry : logs.entries()) {
        if (entry.category != "DownloadUtils")
            continue;
        if (entry.message.rfind(prefix, 0) == 0)
            return index;
        ++index;
    }
    return -1;
}

bool anyLineStartsWith(const LogCapture &logs, const std::string &prefix) { return lineIndex(logs, prefix) >= 0; }

// The two-model CAM++ repository, published on a loopback hub; the local store starts empty.
class ModelLoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto &name : names) {
            // The published folder has two uses: its files become the hub's content, and later
            // tests compare the local store with it to see whether anything was changed or
            // repaired.
            writeModel(published / name);
            for (const auto &[path, content] : filesBelow(published / name))
                hub.add(name + "/" + path, content);
        }
    }

    // Writes no revision marker. For this repository that does not matter: a complete folder loads
    // without a request, whereas the pinned repositories further down need the marker.
    void installLocally() {
        for (const auto &name : names)
            copyBundle(published / name, folder / name);
    }

    // Reports go to the fixture's progress log, which adds up over calls, so a test that checks
    // exact reports for several loads brings its own.
    ModelHub::LoadedModels loadModels(const platform::CancellationToken &cancellation = {}) {
        return ModelHub::loadModels(repo, names, directory, MLComputeUnits::cpuOnly, std::nullopt,
                                    DownloadConfig::defaultConfig(), progress.handler(), nullptr, cancellation);
    }

    // The return type follows the load step, which in these tests gives nothing, an int or a
    // model.
    template <typename Load> auto loadWithRecovery(Load &&load) {
        return ModelHub::loadWithRecovery(repo, directory, {names.begin(), names.end()}, std::nullopt,
                                          DownloadConfig::defaultConfig(), progress.handler(), std::forward<Load>(load));
    }

    // Counts from the start of the test. Clearing the log does not reset it, so later expectations
    // include earlier downloads.
    std::size_t fetchCount(const std::string &path) const {
        const auto fetched = hub.fetchedFiles();
        return static_cast<std::size_t>(std::count(fetched.begin(), fetched.end(), path));
    }

    void expectBothModelsLoaded(const ModelHub::LoadedModels &models) const {
        // A failed ASSERT leaves this helper but not the test that called it. Stopping here keeps
        // at() from being called for a model that is not there.
        ASSERT_EQ(models.size(), 2u);
        for (const auto &name : names) {
            ASSERT_TRUE(models.count(name)) << name;
            EXPECT_TRUE(models.at(name)->modelDescription().inputDescriptionsByName.count("x")) << name;
        }
    }

    Repo repo{Repo::campPlus};
    // The order matters: models are loaded in this order, and the expected progress reports name
    // the preprocessor first.
    std::vector<std::string> names{kPreprocessor, kModel};
    TemporaryDirectory temp;
    // These paths build on one another, and scopedHub needs the address of a hub that already
    // runs, so the declaration order is part of the setup. Destruction runs backwards, which ends
    // the hub override before the hub itself.
    fs::path published = temp / "published";
    fs::path directory = temp / "models";
    fs::path folder = directory / repo.folderName();
    FakeModelHub hub{repo, "main"};
    ScopedHub scopedHub{hub.baseURL()};
    VirtualSleeper sleeper;
    LogCapture logs;
    ProgressLog progress;
};

TEST_F(ModelLoadingTest, CompleteFolderLoadsWithoutTheNetworkAlsoOffline) {
    installLocally();
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        ModelHub::setOfflineMode(offline);
        // A log of its own per round; the fixture's would still hold the online reports when the
        // offline ones are compared.
        ProgressLog reports;
        const auto models = ModelHub::loadModels(repo, names, directory, MLComputeUnits::cpuOnly, std::nullopt,
                                                 DownloadConfig::defaultConfig(), reports.handler());

        expectBothModelsLoaded(models);
        EXPECT_EQ(hub.requestCount(), 0u);
        EXPECT_TRUE(logged(logs, AppLogger::Level::info, "Found " + repo.folderName() + " locally, no download needed"));
        EXPECT_TRUE(anyLineStartsWith(logs, "Compiled model " + kModel + " in "));
        // Loading fills the upper half of the bar. With two models each takes 0.25: the first
        // starts at 0.5, the second at 0.5 + 0.25 = 0.75, and 1.0 with an empty name closes the
        // run. The first report, zero of zero files, marks a download that was not needed.
        const std::vector<DownloadProgress> expected{{0.5, DownloadPhase::downloading(0, 0)},
                                                     {0.5, DownloadPhase::compiling(kPreprocessor)},
                                                     {0.75, DownloadPhase::compiling(kModel)},
                                                     {1.0, DownloadPhase::compiling("")}};
        EXPECT_EQ(reports.reports(), expected);
    }
}

TEST_F(ModelLoadingTest, EmptyStoreIsDownloadedThenLoaded) {
    const auto models = loadModels();

    expectBothModelsLoaded(models);
    EXPECT_TRUE(logged(logs, AppLogger::Level::info, "Models not found in cache at " + folder.string()));
    EXPECT_EQ(fetchCount(kModel + "/weights/weight.bin"), 1u);
    const auto reports = progress.reports();
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    // Just the two ends are compared, since the reports in between depend on how the download
    // proceeds. The size check above keeps end() - 3 within the vector.
    const std::vector<DownloadProgress> loading(reports.end() - 3, reports.end());
    const std::vector<DownloadProgress> expected{{0.5, DownloadPhase::compiling(kPreprocessor)},
                                                 {0.75, DownloadPhase::compiling(kModel)},
                                                 {1.0, DownloadPhase::compiling("")}};
    EXPECT_EQ(loading, expected);
    // The zero-of-zero report belongs to a folder found complete, so it must not turn up after a
    // real download.
    EXPECT_EQ(std::count(reports.begin(), reports.end(), DownloadProgress{0.5, DownloadPhase::downloading(0, 0)}), 0);
}

TEST_F(ModelLoadingTest, OfflineWithAFileMissingFailsWithoutLoadingOrDeleting) {
    // One of the two bundles is present, so the error has to list the other alone and the present
    // one has to survive.
    copyBundle(published / kPreprocessor, folder / kPreprocessor);
    ModelHub::setOfflineMode(true);

    try {
        loadModels();
        FAIL() << "loaded with a model missing";
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.errorCode(), DownloadErrorCode::modelMissing);
        EXPECT_EQ(error.repo(), repo.folderName());
        EXPECT_EQ(error.missing(), std::vector<std::string>{kModel});
    }
    EXPECT_TRUE(logged(logs, AppLogger::Level::error,
                       "Offline mode: required models missing at " + folder.string() + ": [\"" + kModel + "\"]"));

    int loads = 0;
    // The load step is not run at all, because the folder check comes before it. Its message says
    // "missing or incomplete" where loadModels says "missing": this route also looks inside the
    // bundles.
    EXPECT_THROW(loadWithRecovery([&] { ++loads; }), DownloadError);
    EXPECT_EQ(loads, 0);
    EXPECT_TRUE(logged(logs, AppLogger::Level::error,
                       "Offline mode: required models missing or incomplete at " + folder.string() + ": [\"" + kModel +
                           "\"]"));

    EXPECT_TRUE(progress.reports().empty());
    EXPECT_TRUE(fs::exists(folder / kPreprocessor / "weights" / "weight.bin"));
    EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(ModelLoadingTest, FirstFailuresThatKeepTheFolder) {
    struct Case {
        const char *name;
        bool offline;
        std::exception_ptr failure;
        AppLogger::Level level;
        std::string logPrefix;
    };
    // None of the three failures speaks for damaged files, or else a download is barred, so
    // deleting the cache would cost the user a working copy. Each row pairs a failure with the log
    // line that explains why the folder was kept.
    const auto timeOut = std::make_exception_ptr(platform::net::URLError(platform::net::URLErrorCode::timedOut));
    const std::vector<Case> cases{
        {"offline", true, std::make_exception_ptr(std::runtime_error("broken model")), AppLogger::Level::warning,
         "Offline mode: load failed and re-download blocked. "},
        {"cancelled", false, std::make_exception_ptr(platform::CancellationError()), AppLogger::Level::info,
         "Load cancelled; preserving model cache. "},
        {"time-out", false, timeOut, AppLogger::Level::warning,
         "Load failed with transient network error; preserving model cache for resume. "},
    };
    installLocally();
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        logs.clear();
        ModelHub::setOfflineMode(row.offline);
        int loads = 0;
        try {
            loadWithRecovery([&] {
                ++loads;
                std::rethrow_exception(row.failure);
            });
            FAIL() << "no failure";
        } catch (...) {
            // The rows throw unrelated types, so the caught error is compared through its
            // description. The original failure must come out, not a wrapper about recovery.
            EXPECT_EQ(platform::describe(std::current_exception()), platform::describe(row.failure));
        }
        // One run means no second try, and the check on "First load failed" below confirms that
        // the repair path was not entered.
        EXPECT_EQ(loads, 1);
        EXPECT_TRUE(logged(logs, row.level, row.logPrefix + platform::describe(row.failure)));
        EXPECT_FALSE(anyLineStartsWith(logs, "First load failed"));
        EXPECT_EQ(filesBelow(folder / kModel), filesBelow(published / kModel));
    }
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(ModelLoadingTest, CancelledLoadKeepsTheFolder) {
    installLocally();
    platform::CancellationSource source;
    // Cancelled before the call, so the outcome does not depend on how far a load gets in time.
    source.cancel();

    EXPECT_THROW(loadModels(source.token()), platform::CancellationError);
    EXPECT_TRUE(anyLineStartsWith(logs, "Load cancelled; preserving model cache. "));
    EXPECT_EQ(filesBelow(folder / kModel), filesBelow(published / kModel));
    EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(ModelLoadingTest, CorruptModelIsPurgedDownloadedAgainAndLoaded) {
    installLocally();
    const fs::path weights = folder / kModel / "weights" / "weight.bin";
    truncateToHalf(weights);
    // Proves that the cut really stops a load. If the loader accepted the short file, there would
    // be nothing to repair and the rest would test nothing.
    ASSERT_THROW(MLModel::load(folder / kModel), platform::ml::MLModelError);

    // All files exist, so the folder passes the first look and the fault appears only when the
    // model is opened. The folder is then deleted, downloaded and loaded again within this one
    // call.
    expectBothModelsLoaded(loadModels());

    EXPECT_TRUE(anyLineStartsWith(logs, "First load failed: "));
    EXPECT_TRUE(logged(logs, AppLogger::Level::info, "Deleting cache and re-downloading…"));
    EXPECT_EQ(fetchCount(kModel + "/weights/weight.bin"), 1u);
    EXPECT_EQ(readFile(weights), readFile(published / kModel / "weights" / "weight.bin"));
    // This line belongs to a second failure, so its absence shows that the repaired load succeeded
    // at once.
    EXPECT_FALSE(anyLineStartsWith(logs, "Load still failing"));
}

TEST_F(ModelLoadingTest, CorruptModelIsRepairedForACustomLoadStep) {
    installLocally();
    truncateToHalf(folder / kModel / "weights" / "weight.bin");

    int loads = 0;
    const auto model = loadWithRecovery([&] {
        ++loads;
        // Opens the bundle by path on every call. The step runs twice, first on the damaged file
        // and then on the fresh one, so it must not hold on to anything from the first run.
        return MLModel::load(folder / kModel);
    });

    EXPECT_EQ(loads, 2);
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->modelDescription().inputDescriptionsByName.count("x"));
    EXPECT_TRUE(anyLineStartsWith(logs, "First load failed: "));
    EXPECT_EQ(fetchCount(kModel + "/weights/weight.bin"), 1u);
}

TEST_F(ModelLoadingTest, SecondCancellationIsThrownWithoutDiagnosis) {
    installLocally();
    int loads = 0;
    EXPECT_THROW(loadWithRecovery([&] {
                     // The first failure is neither a cancellation nor a network error, so it
                     // starts the repair; the cancellation then hits the load after it. A
                     // cancelled load says nothing about the files, hence no size diagnosis.
                     if (++loads == 1)
                         throw std::runtime_error("cannot run");
                     throw platform::CancellationError();
                 }),
                 platform::CancellationError);

    EXPECT_EQ(loads, 2);
    EXPECT_TRUE(logged(logs, AppLogger::Level::warning, "First load failed: cannot run"));
    EXPECT_FALSE(anyLineStartsWith(logs, "Load still failing"));
    EXPECT_FALSE(anyLineStartsWith(logs, "Load-failure size diagnosis"));
}

TEST_F(ModelLoadingTest, SecondFailureIsDiagnosedAndThrown) {
    installLocally();
    int loads = 0;
    try {
        // The explicit int is needed because a lambda that just throws would deduce void; this way
        // recovery is also compiled for a step with a result. The counter gives each run its own
        // text, so the check below can tell which error came out.
        loadWithRecovery([&]() -> int { throw std::runtime_error(++loads == 1 ? "first" : "second"); });
        FAIL() << "no failure";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "second");
    }

    EXPECT_EQ(loads, 2);
    EXPECT_TRUE(logged(logs, AppLogger::Level::error,
                       "Load still failing but all 8 required " + repo.folderName() +
                           " files match their published HuggingFace sizes — the download is intact and "
                           "re-downloading cannot fix this. The model likely cannot run on this hardware/OS (see "
                           "issue #828); try a different precision or variant."));
}

TEST_F(ModelLoadingTest, BundleWithoutCoremldataIsRepaired) {
    installLocally();
    fs::remove(folder / kModel / "coremldata.bin");

    expectBothModelsLoaded(loadModels());

    // Only existence is checked before loading: the layout check finds the gap and the repair fills it.
    const long found = lineIndex(logs, "Found " + repo.folderName() + " locally");
    const long firstFailure = lineIndex(logs, "First load failed: ");
    // Needed before the comparison: without the "Found" line the index would be -1, and any logged
    // failure would count as coming later.
    ASSERT_GE(found, 0);
    EXPECT_GT(firstFailure, found);
    EXPECT_TRUE(fs::exists(folder / kModel / "coremldata.bin"));
    // The weight file was intact but is fetched all the same, since the repair deletes the cache
    // and does not patch single files.
    EXPECT_EQ(fetchCount(kModel + "/weights/weight.bin"), 1u);
}

TEST_F(ModelLoadingTest, BundleWithoutCoremldataIsDownloadedBeforeACustomLoad) {
    installLocally();
    fs::remove(folder / kModel / "coremldata.bin");

    int loads = 0;
    // Same gap as in the test before, but this route checks bundles for completeness first. The
    // missing file is fetched before the step runs, so one run is enough.
    loadWithRecovery([&] {
        ++loads;
        ModelCache::validateCompiledModelLayout(folder / kModel, kModel);
    });

    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(logged(logs, AppLogger::Level::info,
                       "Models missing or incomplete in cache at " + folder.string() + ": [\"" + kModel + "\"]"));
    EXPECT_FALSE(anyLineStartsWith(logs, "First load failed"));
    // Zero here against one above: a download into an existing folder keeps the intact weight
    // file, and no purge took place.
    EXPECT_EQ(fetchCount(kModel + "/weights/weight.bin"), 0u);
}

TEST_F(ModelLoadingTest, RefusedDownloadIsRepairedOnlyByLoadModels) {
    hub.fail(kModel + "/model.mil", 403);

    EXPECT_THROW(loadModels(), DownloadError);
    // One fetch from the first download and one from the repair. A 403 is not retried within a
    // download, or the count would be higher.
    EXPECT_EQ(fetchCount(kModel + "/model.mil"), 2u);
    EXPECT_TRUE(anyLineStartsWith(logs, "First load failed: "));

    logs.clear();
    int loads = 0;
    EXPECT_THROW(loadWithRecovery([&] { ++loads; }), DownloadError);
    EXPECT_EQ(loads, 0);
    // Adds one fetch to the two from before. Here the download comes before the guarded load step,
    // so its failure goes straight to the caller and starts no repair.
    EXPECT_EQ(fetchCount(kModel + "/model.mil"), 3u);
    EXPECT_FALSE(anyLineStartsWith(logs, "First load failed"));
}

TEST_F(ModelLoadingTest, DiagnosisNamesTruncatedFiles) {
    installLocally();
    const fs::path weights = folder / kModel / "weights" / "weight.bin";
    // Read before the cut, because the expected message shows both numbers, the size on disk and
    // the published one.
    const auto publishedSize = fs::file_size(weights);
    truncateToHalf(weights);

    // Called directly, without a failing load, so the single expected error line is the diagnosis
    // itself. Comparing the whole list also shows that the intact files are not named.
    ModelHub::logLoadFailureSizeDiagnosis(repo, directory, {names.begin(), names.end()});

    EXPECT_EQ(messagesOf(logs, AppLogger::Level::error),
              std::vector<std::string>{"Load still failing and 1 " + repo.folderName() +
                                       " file(s) are smaller than their published HuggingFace size — the cache is "
                                       "truncated; clear it (ModelHub.clearCache) and re-download: " +
                                       kModel + "/weights/weight.bin (" + std::to_string(publishedSize / 2) + "/" +
                                       std::to_string(publishedSize) + " bytes)"});
}

TEST_F(ModelLoadingTest, DiagnosisIsSilentOfflineAndWarnsWhenTheListingFails) {
    installLocally();
    ModelHub::setOfflineMode(true);
    ModelHub::logLoadFailureSizeDiagnosis(repo, directory, {names.begin(), names.end()});
    EXPECT_TRUE(messagesOf(logs, AppLogger::Level::error).empty());
    EXPECT_TRUE(messagesOf(logs, AppLogger::Level::warning).empty());
    EXPECT_EQ(hub.requestCount(), 0u);

    // Takes the place of the fixture's hub for the rest of the test. The diagnosis runs while a
    // load failure is on its way to the caller, so its own trouble with the listing must end in a
    // warning and not in an exception that would replace that failure.
    HubTestServer failing(HubTestServer::sequence({ScriptedResponse::text(500, "down")}));
    ScopedHub failingHub(failing.baseURL());
    EXPECT_NO_THROW(ModelHub::logLoadFailureSizeDiagnosis(repo, directory, {names.begin(), names.end()}));
    const auto warnings = messagesOf(logs, AppLogger::Level::warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.front().rfind("Load-failure size diagnosis unavailable: ", 0), 0u) << warnings.front();
}

TEST(ModelLoadingDiagnosis, ListsOnlyThePathsToRequiredFilesBelowTheSubPath) {
    const Repo repo = Repo::parakeetEou160;
    FakeModelHub hub(repo, "main");
    // Two entries count as required. The .bak folder shares the leading text of A.mlmodelc, so a
    // prefix test without the closing slash would take it in; B.mlmodelc was not asked for, and
    // the 320ms entry has the right name under the wrong sub path.
    const std::map<std::string, std::string> files{{"160ms/A.mlmodelc/coremldata.bin", "c"},
                                                   {"160ms/A.mlmodelc/weights/weight.bin", "weights"},
                                                   {"160ms/A.mlmodelc.bak/coremldata.bin", "old"},
                                                   {"160ms/B.mlmodelc/coremldata.bin", "other"},
                                                   {"320ms/A.mlmodelc/coremldata.bin", "elsewhere"}};
    TemporaryDirectory directory;
    for (const auto &[path, content] : files) {
        hub.add(path, content);
        // Writes just the two wanted files, so any entry counted by mistake would have no local
        // copy and the message would change. The hub path begins with 160ms/, while the required
        // name passed below does not.
        if (path.rfind("160ms/A.mlmodelc/", 0) == 0)
            writeFile(directory / repo.folderName() / ModelCache::relativePath(path, "160ms"), content);
    }
    ScopedHub scopedHub(hub.baseURL());
    LogCapture logs;

    ModelHub::logLoadFailureSizeDiagnosis(repo, directory.path(), {"A.mlmodelc"});

    const auto errors = messagesOf(logs, AppLogger::Level::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front().rfind("Load still failing but all 2 required " + repo.folderName() + " files match", 0),
              0u)
        << errors.front();
}

TEST(ModelLoadingRevision, MarkerDecidesWhetherAPinnedFolderIsCurrent) {
    const Repo repo = Repo::diarizer;
    const std::string revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
    // The "another revision" row uses "main" as the wrong marker, so the pinned revision has to
    // differ from it for that row to mean anything.
    ASSERT_NE(revision, "main");
    const std::vector<std::string> names{std::string(ModelNames::Diarizer::segmentationFile),
                                         std::string(ModelNames::Diarizer::embeddingFile)};
    TemporaryDirectory temp;
    FakeModelHub hub(repo, revision);
    for (const auto &name : names) {
        writeModel(temp / "published" / name);
        for (const auto &[path, content] : filesBelow(temp / "published" / name))
            hub.add(name + "/" + path, content);
    }
    ScopedHub scopedHub(hub.baseURL());
    VirtualSleeper sleeper;

    struct Case {
        const char *name;
        // Without a value no marker file is written at all, which is a different case from a
        // marker with the wrong text.
        std::optional<std::string> marker;
        bool downloads;
    };
    // White space around the revision is ignored, including a Windows line end. Anything else that
    // differs, even one stray byte in front of the right revision, makes the folder count as
    // outdated.
    const std::vector<Case> cases{{"no marker", std::nullopt, true},
                                  {"revision and line end", revision + "\n", false},
                                  {"blanks around the revision", "  " + revision + " \r\n", false},
                                  {"another revision", "main\n", true},
                                  {"not UTF-8", "\xff" + revision, true}};
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        // A folder per row, so a marker written by one download cannot make the next row look
        // current.
        const fs::path directory = temp / row.name;
        const fs::path folder = directory / repo.folderName();
        for (const auto &name : names)
            copyBundle(temp / "published" / name, folder / name);
        if (row.marker)
            writeFile(folder / ModelCache::kRevisionMarker, *row.marker);
        // All rows share one hub and its count keeps growing, so a row is judged by the increase.
        const auto before = hub.requestCount();

        const auto models = ModelHub::loadModels(repo, names, directory, MLComputeUnits::all);

        EXPECT_EQ(models.size(), 2u);
        EXPECT_EQ(hub.requestCount() > before, row.downloads);
        if (row.downloads) {
            // The download leaves the marker in its plain form, revision and line feed, whatever
            // stood there before. Without it the next load would download again.
            EXPECT_EQ(readFile(folder / ModelCache::kRevisionMarker), revision + "\n");
        }
    }

    // A marker that is no regular file is never read (the FIFO is fed the revision, which a reader that
    // opens it would take): the folder is not current, preparing it fails naming the marker, and the
    // load repairs the folder from the hub.
    const fs::path directory = temp / "hostile";
    const fs::path folder = directory / repo.folderName();
    for (const auto &name : names)
        copyBundle(temp / "published" / name, folder / name);
    testing::forEachHostileFile(
        folder, ModelCache::kRevisionMarker, ModelCache::kMaxMarkerBytes + 1,
        [&](const fs::path &marker, testing::HostileFile) {
            // A fresh capture for each kind of file, so the messages checked below come from this
            // round. Every kind ends the same way: both models load and a regular marker stands in
            // its place.
            LogCapture logs;
            EXPECT_EQ(ModelHub::loadModels(repo, names, directory, MLComputeUnits::all).size(), 2u);
            EXPECT_TRUE(logs.containsFragment("Cannot read revision marker"));
            EXPECT_TRUE(logs.containsFragment(marker.string()));
            EXPECT_EQ(readFile(marker), revision + "\n");
        },
        {testing::HostileFile::fifo, testing::HostileFile::devZeroLink, testing::HostileFile::folder,
         testing::HostileFile::oversized},
        revision + "\n");
}

// A hub that was there a moment ago, set as the package's hub: its port now refuses connections.
struct UnreachableHub {
    HubTestServer gone{[](const testing::RecordedRequest &) { return ScriptedResponse::text(500, ""); }};
    ScopedHub scopedHub{gone.baseURL()};
    // The body runs after both members are built, so the address was read while the server still
    // ran. Stopping it afterwards leaves a valid address with nobody listening, which fails on
    // connecting and not with the scripted 500.
    UnreachableHub() { gone.stop(); }
};

TEST(ModelLoadingRevision, AnUnmarkedCompleteFolderIsKeptAndLoadedWhileTheHubCannotBeAsked) {
    const Repo repo = Repo::diarizer;
    const std::vector<std::string> names{std::string(ModelNames::Diarizer::segmentationFile),
                                         std::string(ModelNames::Diarizer::embeddingFile)};
    TemporaryDirectory temp;
    const UnreachableHub unreachable;
    VirtualSleeper sleeper;
    LogCapture logs;
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline mode" : "hub unreachable");
        // Each round gets its own folder, because the warning about an unreachable hub is given
        // once per folder.
        const fs::path directory = temp / (offline ? "offline" : "unreachable");
        const fs::path folder = directory / repo.folderName();
        for (const auto &name : names)
            writeModel(folder / name);
        // No marker was written, so the folder cannot be shown to be current. It is complete,
        // though, and unverified models are worth more than a failed load, so its content must
        // come through unchanged.
        const auto before = filesBelow(folder);
        ModelHub::setOfflineMode(offline);

        const auto models = ModelHub::loadModels(repo, names, directory, MLComputeUnits::cpuOnly);
        // Switched off right after the load, so the setting does not carry over into whatever runs
        // next in this process.
        ModelHub::setOfflineMode(false);

        EXPECT_EQ(models.size(), 2u);
        EXPECT_EQ(filesBelow(folder), before) << "nothing replaced or removed";
        // The two rounds share a log, but the wordings differ, so neither can pass on the other's
        // message.
        EXPECT_TRUE(anyLineStartsWith(logs, offline ? "Offline mode: loading the unverified models at "
                                                    : "Cannot reach the hub to check "));
    }
}


// A repository loaded in two groups (as the offline diarizer does) asks the hub twice; the user reads one
// warning, which says what happens and does not send them looking for models that were found.
TEST(ModelLoadingRevision, AnUnreachableHubIsReportedOncePerFolderWithoutSayingWhereModelsAreLookedFor) {
    const Repo repo = Repo::diarizer;
    const std::vector<std::string> first{std::string(ModelNames::Diarizer::segmentationFile)};
    const std::vector<std::string> second{std::string(ModelNames::Diarizer::embeddingFile)};
    TemporaryDirectory temp;
    const UnreachableHub unreachable;
    VirtualSleeper sleeper;
    LogCapture logs;
    const fs::path folder = temp / "store" / repo.folderName();
    // Both models are in place before the first group loads, so neither call meets a missing file
    // and any warning is about the hub alone.
    for (const auto &name : {first.front(), second.front()})
        writeModel(folder / name);

    EXPECT_EQ(ModelHub::loadModels(repo, first, temp / "store", MLComputeUnits::cpuOnly).size(), 1u);
    EXPECT_EQ(ModelHub::loadModels(repo, second, temp / "store", MLComputeUnits::cpuOnly).size(), 1u);

    std::vector<std::string> warnings;
    for (const auto &entry : logs.entries()) {
        // Takes in levels above warning as well, so a second report raised to an error would still
        // be counted.
        if (entry.level >= AppLogger::Level::warning && entry.message.find("Cannot reach the hub") != std::string::npos)
            warnings.push_back(entry.message);
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.front().rfind("Cannot reach the hub to check the models at " + folder.string() +
                                         "; loading them as they are. ",
                                     0),
              0u)
        << warnings.front();
    // This phrase is part of the message for a missing model, tested next. Here the models were
    // found, so it would mislead.
    EXPECT_EQ(warnings.front().find("looked for"), std::string::npos) << warnings.front();
}


TEST(ModelLoadingRevision, AMissingModelWithTheHubUnreachableNamesTheFolderItWasLookedFor) {
    const Repo repo = Repo::vad;
    const std::vector<std::string> names{std::string(ModelNames::VAD::sileroVadFile)};
    TemporaryDirectory temp;
    const UnreachableHub unreachable;
    VirtualSleeper sleeper;
    // A model put in the hub repository's name, where the store does not look.
    const fs::path directory = temp / "store";
    writeModel(directory / "vad-models-coreml" / names.front());
    const fs::path folder = directory / repo.folderName();

    try {
        ModelHub::loadModels(repo, names, directory, MLComputeUnits::cpuOnly);
        FAIL() << "loaded without a model";
    } catch (const platform::Error &error) {
        EXPECT_NE(std::string(error.what()).find("Models are looked for in " + folder.string() + "."),
                  std::string::npos)
            << error.what();
        // The hint about the folder is added to the text while the error keeps its network domain,
        // so callers that sort errors by kind still treat it as one.
        EXPECT_EQ(error.domain(), platform::net::kURLErrorDomain);
        // Has to stay inside the handler: current_exception() is null outside it.
        EXPECT_TRUE(RetryPolicy::isRetryable(std::current_exception())) << "still a passing network fault";
    }
}

// A folder that holds its models, but one of them broken, cannot be repaired while the hub cannot be
// reached: the failure says which model is broken and why, not only that the hub is out of reach, and
// the folder stays as it was.
TEST(ModelLoadingRevision, ABrokenModelWithTheHubUnreachableSaysWhichFileAndWhy) {
    const Repo repo = Repo::diarizer;
    const std::string broken(ModelNames::Diarizer::segmentationFile);
    const std::vector<std::string> names{broken, std::string(ModelNames::Diarizer::embeddingFile)};
    const std::string revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
    struct Case {
        const char *name;
        std::function<void(const fs::path &bundle)> spoil;
    };
    // Three kinds of damage that a check for existence would pass. The zeroed program even keeps
    // its length, so comparing sizes would not reveal it either; it takes an attempt to load the
    // model.
    const Case cases[] = {
        {"empty weights", [](const fs::path &bundle) { writeFile(bundle / "weights" / "weight.bin", ""); }},
        {"zeroed program",
         [](const fs::path &bundle) {
             writeFile(bundle / "model.mil", std::string(fs::file_size(bundle / "model.mil"), '\0'));
         }},
        {"empty program", [](const fs::path &bundle) { writeFile(bundle / "model.mil", ""); }},
    };
    TemporaryDirectory temp;
    const UnreachableHub unreachable;
    VirtualSleeper sleeper;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const fs::path directory = temp / row.name;
        const fs::path folder = directory / repo.folderName();
        for (const auto &name : names)
            writeModel(folder / name);
        // With the right marker the folder counts as current, so the load goes straight to the
        // models and the first failure is the broken file, not the revision check.
        writeFile(folder / ModelCache::kRevisionMarker, revision + "\n");
        row.spoil(folder / broken);
        // Taken after the damage, so the comparison expects the broken file to be still there.
        // Deleting the folder before the hub has answered would lose the intact model too.
        const auto before = filesBelow(folder);
        try {
            ModelHub::loadModels(repo, names, directory, MLComputeUnits::cpuOnly);
            // ADD_FAILURE and not FAIL, which would return from the test and skip the folder check
            // and the remaining rows.
            ADD_FAILURE() << "loaded a broken model";
        } catch (const std::exception &error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(broken), std::string::npos) << message;
            // The repair attempt fails on the connection, but that error must not replace the
            // first one: the user has to learn which model is broken.
            EXPECT_EQ(message.find("Could not connect"), std::string::npos) << message;
        }
        EXPECT_EQ(filesBelow(folder), before) << "the folder is as it was";
    }
}

} // namespace
} // namespace sonvale
