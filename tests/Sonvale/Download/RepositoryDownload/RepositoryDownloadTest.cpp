/*
 * Runs repository and sub-folder downloads against an in-process fake hub and checks the files on
 * disk, the hub's record of requests, the progress reports and the log lines. Two fixtures hold
 * the shared state: a temporary folder, a fake hub, a scope that makes the hub the current base
 * address, and a sleeper for retry waits. A test usually fills or tunes the hub, starts a
 * download, then compares the target folder with what the hub served. The last test starts this
 * same test binary again as a second process, so that two downloads compete for one store.
 */
#include "FakeModelHub.hpp"
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "support/FileContents.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// POSIX leaves it to the program to declare this variable; the last test copies it to build the
// environment of its child process.
extern char **environ;

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using testing::FakeModelHub;
using testing::LogCapture;
using testing::ProgressLog;
using testing::readFile;
using testing::ScopedHub;
using testing::TemporaryDirectory;
using testing::VirtualSleeper;
using testing::writeFile;

// Keeps the info lines of the download category in the order they were logged. Warnings and lines
// of other categories drop out, so tests can compare the whole result with an exact list.
std::vector<std::string> downloadLog(const LogCapture &logs) {
    std::vector<std::string> lines;
    for (const auto &entry : logs.entries())
        if (entry.category == "DownloadUtils" && entry.level == AppLogger::Level::info)
            lines.push_back(entry.message);
    return lines;
}

std::string contentOfSize(std::size_t size, char fill) {
    return std::string(size, fill);
}

// A repository whose models live below the sub-path "160ms", with its side file at the repository root.
class SubPathRepository : public ::testing::Test {
protected:
    static constexpr Repo::Case kRepo = Repo::parakeetEou160;

    // Each required file gets its own size and fill letter, so content stored under the wrong name
    // cannot pass a comparison. If the first name is a bundle, its files are 137 bytes of 'a' and
    // 1137 bytes of 'b'. The running size and letter carry over from one name to the next.
    SubPathRepository() {
        const Repo repo(kRepo);
        char fill = 'a';
        std::size_t size = 100;
        for (const auto &name : ModelNames::getRequiredModelNames(repo)) {
            if (name.ends_with(".mlmodelc")) {
                hub_.add(*repo.subPath() + "/" + name + "/coremldata.bin", contentOfSize(size += 37, fill++));
                hub_.add(*repo.subPath() + "/" + name + "/weights/weight.bin", contentOfSize(size += 1000, fill++));
            } else {
                // A name that is not a bundle goes to the repository root without the sub-path,
                // which is how the side file comes to lie outside "160ms".
                hub_.add(name, contentOfSize(size += 11, fill++));
            }
        }
        // These three are decoys: an unrequired bundle, a loose file in the sub-path and another
        // variant's vocabulary. A download that fetched too much would show up through them in the
        // folder or in the hub's request record.
        hub_.add(*repo.subPath() + "/Unrequired.mlmodelc/coremldata.bin", "never fetched");
        hub_.add(*repo.subPath() + "/notes.txt", "not listed under a sub-path");
        hub_.add("320ms/vocab.json", "another variant's");
    }

    fs::path folder() const { return models_ / Repo(kRepo).folderName(); }

    // The store is models_, not the repository folder itself; the files are expected one level
    // deeper, in folder(). Names in additional are required on top of the model's own list.
    void download(const DownloadProgressHandler &handler = {}, std::set<std::string> additional = {}) {
        ModelHub::download(kRepo, models_, std::nullopt, additional, DownloadConfig::defaultConfig(), handler);
    }

    TemporaryDirectory temporary_;
    // Depends on temporary_ being declared above it, as members are initialised in declaration
    // order. This names a path without creating it, which the offline test relies on when it
    // expects the path to be absent.
    fs::path models_ = temporary_ / "Models";
    FakeModelHub hub_{kRepo, "main"};
    // Takes the address of hub_, so it has to follow it. Members are destroyed in reverse, so the
    // scope ends while the hub still exists.
    ScopedHub scope_{hub_.baseURL()};
    VirtualSleeper sleeper_;
};

TEST_F(SubPathRepository, FilesLandBelowTheFolderWithProgressAndLogLines) {
    ProgressLog progress;
    LogCapture logs;
    download(progress.handler());

    const auto fetched = hub_.fetchedFiles();
    // The expected number is taken from the hub's record rather than written out, so the test
    // holds when the model's list of required names changes.
    const int count = static_cast<int>(fetched.size());
    // A bundle gives two files and the vocabulary one, so fewer than three would mean that the
    // later checks compare next to nothing.
    ASSERT_GE(count, 3);
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "vocab.json"), 1);
    for (const auto &name : ModelNames::getRequiredModelNames(kRepo))
        EXPECT_TRUE(fs::exists(folder() / name)) << name;
    // The hub path loses its "160ms/" prefix on disk, while the side file at the root keeps its
    // name; both end up directly below the same folder.
    for (const auto &path : fetched)
        EXPECT_EQ(readFile(folder() / ModelCache::relativePath(path, "160ms")), hub_.content(path)) << path;
    EXPECT_FALSE(fs::exists(folder() / "Unrequired.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder() / "notes.txt"));
    // This run sets no revision override, and then no marker is left behind. The pinned test below
    // expects the opposite.
    EXPECT_FALSE(fs::exists(folder() / ModelCache::kRevisionMarker));
    // Partly fetched data is kept under a ".partial" name, so a finished run must have renamed or
    // removed each such file.
    for (const auto &entry : fs::recursive_directory_iterator(folder()))
        EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();

    const std::string name = Repo(kRepo).folderName();
    EXPECT_EQ(downloadLog(logs),
              (std::vector<std::string>{"Downloading " + name + " from HuggingFace...",
                                        "Found " + std::to_string(count) + " files to download",
                                        "Downloaded " + std::to_string(count) + "/" + std::to_string(count) + " files",
                                        "Downloaded all required models for " + name}));

    // Listing first; then, at each file's end, half the share of the bytes fetched so far.
    const auto reports = progress.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    // Element n is the byte total after the first n files in request order, with a zero in front
    // so that the index equals the number of files done. For files of 100 and 300 bytes it would
    // hold 0, 100 and 400, and the expected fractions would be 0.125 and 0.5.
    std::vector<std::int64_t> cumulative{0};
    for (const auto &path : fetched)
        cumulative.push_back(
            cumulative.back() +
            static_cast<std::int64_t>(fs::file_size(folder() / ModelCache::relativePath(path, Repo(kRepo).subPath()))));
    for (int done = 1; done <= count; ++done) {
        // Several reports may carry the same phase, because bytes of the next file are reported
        // under the count already done. The first one with a given count is the one made at that
        // file's end, where the fraction is exact.
        const auto first = std::find_if(reports.begin(), reports.end(), [&](const DownloadProgress &p) {
            return p.phase == DownloadPhase::downloading(done, count);
        });
        ASSERT_NE(first, reports.end()) << done;
        EXPECT_DOUBLE_EQ(first->fractionCompleted, 0.5 * cumulative[done] / cumulative.back()) << done;
    }
    // A repository download stops at one half; the sub-folder downloads further down go up to 1.0.
    EXPECT_EQ(reports.back(), (DownloadProgress{0.5, DownloadPhase::downloading(count, count)}));
    // Equal neighbours are allowed, but the fraction must not fall between two reports.
    for (std::size_t i = 1; i < reports.size(); ++i)
        EXPECT_LE(reports[i - 1].fractionCompleted, reports[i].fractionCompleted);
}

// The hub is still listed on the second run, as the "Found" line shows, but the files on disk
// satisfy the listing. No downloading phase is reported then, not even a final one.
TEST_F(SubPathRepository, ASecondRunFetchesNothingAndReportsOnlyTheListing) {
    download();
    const auto fetchedBefore = hub_.fetchedFiles().size();
    ProgressLog progress;
    LogCapture logs;
    download(progress.handler());
    EXPECT_EQ(hub_.fetchedFiles().size(), fetchedBefore);
    EXPECT_EQ(progress.reports(), (std::vector<DownloadProgress>{{0.0, DownloadPhase::listing()}}));
    EXPECT_TRUE(logs.contains("Found " + std::to_string(fetchedBefore) + " files to download"));
    EXPECT_TRUE(logs.contains("Downloaded all required models for " + Repo(kRepo).folderName()));
}

TEST_F(SubPathRepository, AMissingRequiredNameIsReportedFirstInSortedOrderAfterTheRest) {
    try {
        // The hub has neither name. The set sorts them, so "aa.bin" is the one named although it
        // is written second here.
        download({}, {"zz.bin", "aa.bin"});
        FAIL() << "no error";
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.errorCode(), DownloadErrorCode::modelNotFound);
        EXPECT_STREQ(error.what(), "Model file not found: aa.bin");
    }
    // The missing names must not stop the rest: the model's own files are expected on disk even
    // though the call threw.
    for (const auto &name : ModelNames::getRequiredModelNames(kRepo))
        EXPECT_TRUE(fs::exists(folder() / name)) << name;
}

// Fills the folder from one hub, damages it in three ways (a changed file, a deleted file, a stray
// file), then downloads revision "v1" from a second hub. Only what no longer matches may be
// fetched again, and the stray file has to go.
TEST_F(SubPathRepository, APinnedRevisionAdoptsWhatAnOlderCacheHoldsIntact) {
    ModelRegistry::setRevisionOverrides({{Repo(kRepo).remotePath(), "main"}});
    download();
    const auto fetchedFirst = hub_.fetchedFiles();
    // The first file fetched is taken to lie in a bundle; the search for ".mlmodelc" further down
    // depends on that.
    const std::string firstInBundle = ModelCache::relativePath(fetchedFirst.front(), "160ms");
    // Nine bytes replace a file of at least 137, so the damage shows in the size as well as in the
    // content.
    writeFile(folder() / firstInBundle, "corrupted");
    fs::remove(folder() / "vocab.json");
    writeFile(folder() / "stray.bin", "stray");

    FakeModelHub pinned(kRepo, "v1");
    for (const auto &path : fetchedFirst)
        pinned.add(path, *hub_.content(path));
    // Replaces the copy added by the loop, so the text on disk at the end shows which hub the
    // vocabulary came from.
    pinned.add("vocab.json", "fresh vocabulary");
    // From here requests go to the second hub and the fixture's hub is out of use; its record was
    // already copied into fetchedFirst.
    ModelRegistry::setBaseURL(pinned.baseURL());
    ModelRegistry::setRevisionOverrides({{Repo(kRepo).remotePath(), "v1"}});
    ModelHub::download(kRepo, models_);
    ModelRegistry::setRevisionOverrides({});

    auto refetched = pinned.fetchedFiles();
    std::sort(refetched.begin(), refetched.end());
    // Nine is the length of ".mlmodelc", so the cut keeps the extension:
    // "X.mlmodelc/coremldata.bin" becomes "X.mlmodelc".
    const std::string bundle = firstInBundle.substr(0, firstInBundle.find(".mlmodelc") + 9);
    std::vector<std::string> expected = {"vocab.json"};
    // One damaged file costs its whole bundle: the intact weights beside it are expected among the
    // fetched files too. Other bundles stay as they are.
    for (const auto &path : fetchedFirst)
        if (path.rfind("160ms/" + bundle + "/", 0) == 0)
            expected.push_back(path);
    // Both lists are sorted because the order of fetching is not what is being tested.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(refetched, expected);
    EXPECT_EQ(readFile(folder() / ModelCache::kRevisionMarker), "v1\n");
    EXPECT_FALSE(fs::exists(folder() / "stray.bin"));
    EXPECT_EQ(readFile(folder() / "vocab.json"), "fresh vocabulary");
}

TEST_F(SubPathRepository, OfflineModeTouchesNothing) {
    ProgressLog progress;
    LogCapture logs;
    ModelHub::setOfflineMode(true);
    try {
        download(progress.handler());
        FAIL() << "no error";
    } catch (const DownloadError &error) {
        EXPECT_STREQ(error.what(),
                     ("Sonvale offline mode: download(" + Repo(kRepo).folderName() + ") blocked").c_str());
    }
    // The refusal comes before the listing request, before the store folder is made and before the
    // first progress report or log line.
    EXPECT_EQ(hub_.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(models_));
    EXPECT_TRUE(progress.reports().empty());
    EXPECT_TRUE(downloadLog(logs).empty());
}

TEST(RepositoryDownloadPaths, HostileListedOrRequiredPathsAreRefusedBeforeAnyWrite) {
    struct Case {
        Repo::Case repo;
        std::string listed;
        std::set<std::string> additional;
    };
    // The cases climb with "..", start at the file system root, climb from inside a folder, use
    // backslashes, climb out from behind the sub-path, and finally arrive through a required name
    // instead of the listing.
    const Case cases[] = {
        {Repo::vad, "../x.json", {}},
        {Repo::vad, "/etc/x.json", {}},
        {Repo::vad, "a/../../x.json", {}},
        {Repo::vad, "a\\..\\x.json", {}},
        {Repo::parakeetEou160, "160ms/../../x.bin", {}},
        {Repo::vad, "", {"../x.json"}},
    };
    for (const auto &c : cases) {
        TemporaryDirectory temporary;
        // The store sits two levels inside the temporary folder, so a relative path that climbed
        // out of the repository folder would still land where the search at the end finds it. For
        // example, "../../x.bin" would end up in "store".
        const fs::path models = temporary / "store" / "Models";
        FakeModelHub hub(c.repo, "main");
        hub.add("x.json", "{}");
        // The raw entry puts the path into the listing without adding a file of that name. An
        // empty string marks the case where the bad path comes from the required names.
        if (!c.listed.empty())
            hub.addListingEntry(Repo(c.repo).subPath().value_or(""),
                                nlohmann::json{{"type", "file"}, {"path", c.listed}, {"size", 2}}.dump());
        ScopedHub scope(hub.baseURL());
        try {
            ModelHub::download(c.repo, models, std::nullopt, c.additional);
            // Records the failure and goes on with the next case, where FAIL would leave the whole
            // test.
            ADD_FAILURE() << c.listed << " accepted";
        } catch (const DownloadError &error) {
            EXPECT_EQ(error.errorCode(), DownloadErrorCode::invalidResponse) << c.listed;
        }
        EXPECT_TRUE(hub.fetchedFiles().empty()) << c.listed;
        // Folders and lock files may exist by the time a path is refused; a file of another kind
        // means something was written.
        for (const auto &entry : fs::recursive_directory_iterator(temporary.path()))
            EXPECT_TRUE(entry.is_directory() || entry.path().extension() == ".lock") << entry.path();
    }
}

class Subdirectory : public ::testing::Test {
protected:
    static constexpr Repo::Case kRepo = Repo::kokoro;

    // File i holds 50 + i bytes of the i-th letter, so v0 is 50 times 'a' and v3 is 53 times 'd'.
    // The file in "other" shows whether a download strays from its sub-folder.
    void addFiles(int count) {
        for (int i = 0; i < count; ++i)
            hub_.add("voices/v" + std::to_string(i) + ".bin", contentOfSize(50 + i, static_cast<char>('a' + i)));
        hub_.add("other/x.bin", "outside the sub-folder");
    }

    TemporaryDirectory temporary_;
    FakeModelHub hub_{kRepo, "main"};
    ScopedHub scope_{hub_.baseURL()};
    VirtualSleeper sleeper_;
};

TEST_F(Subdirectory, RunsAtMostTheConfiguredNumberOfTransfersAtOnce) {
    addFiles(8);
    hub_.setFileDelay(std::chrono::milliseconds(100));
    // A width of 0 is expected to behave like 1 rather than to block or to run without a limit.
    for (const auto &[width, expected] : {std::pair{4, 4}, {0, 1}}) {
        const fs::path to = temporary_ / ("width" + std::to_string(width));
        // Without this the peak of 4 from the first round would still stand when the second round
        // expects 1.
        hub_.resetStatistics();
        ProgressLog progress;
        LogCapture logs;
        DownloadConfig config;
        config.maxConcurrentFiles = width;
        // Makes the hub hold its answers until that many transfers are open, so the peak is
        // reached by design and not by lucky timing.
        hub_.holdFilesUntilConcurrent(expected);
        ModelHub::downloadSubdirectory(kRepo, "voices", to, config, progress.handler());

        EXPECT_EQ(hub_.maxConcurrentTransfers(), expected) << width;
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(readFile(to / "voices" / ("v" + std::to_string(i) + ".bin"))->size(), 50u + i);
        EXPECT_FALSE(fs::exists(to / "other"));
        const auto lines = downloadLog(logs);
        EXPECT_EQ(lines.front(), "Found 8 files in voices");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Downloaded 5/8 voices files"), 1);
        EXPECT_EQ(lines.back(), "Downloaded voices from " + Repo(kRepo).folderName());
        const auto reports = progress.reports();
        EXPECT_EQ(reports.back(), (DownloadProgress{1.0, DownloadPhase::downloading(8, 8)}));
    }
}

// Three transfers start: v0 answers 404 after a delay while v1 and v2 hang. The error has to end
// the two hanging ones and keep v3 to v5 from starting.
TEST_F(Subdirectory, OneFailureCancelsTheRunningTransfersAndStartsNoMore) {
    addFiles(6);
    hub_.fail("voices/v0.bin", 404);
    hub_.setFileDelay(std::chrono::milliseconds(100));
    hub_.setFailureDelay(std::chrono::milliseconds(700));
    hub_.holdFilesUntilConcurrent(3); // the failure comes once the first three transfers are under way
    for (int i = 1; i < 6; ++i)
        hub_.stall("voices/v" + std::to_string(i) + ".bin");
    DownloadConfig config;
    config.maxConcurrentFiles = 3;
    config.stallWindow = 600;
    try {
        ModelHub::downloadSubdirectory(kRepo, "voices", temporary_.path(), config);
        FAIL() << "no error";
    } catch (const DownloadError &error) {
        // The caller must get the 404 of v0, not the cancellation it causes in the other
        // transfers.
        EXPECT_EQ(error.errorCode(), DownloadErrorCode::downloadFailed);
        EXPECT_EQ(error.path(), "voices/v0.bin");
    }
    auto fetched = hub_.fetchedFiles();
    std::sort(fetched.begin(), fetched.end());
    // Three names are exactly the width, so no waiting file took the place of the failed one.
    EXPECT_EQ(fetched, (std::vector<std::string>{"voices/v0.bin", "voices/v1.bin", "voices/v2.bin"}));
    // A cancelled transfer leaves its partial file in place.
    EXPECT_TRUE(fs::exists(temporary_ / "voices/v1.bin.partial"));
}

TEST_F(Subdirectory, SkippedFoldersAreNeverListedAndBlanksAreEncoded) {
    addFiles(2);
    hub_.add("voices/skip/deep.bin", "skipped with its folder");
    hub_.add("voices/with blank.bin", "encoded");
    hub_.add("voices/empty.bin", "");
    std::vector<std::string> asked;
    // The callback returns true for what is to be skipped, and it is asked about folders as well
    // as files, with paths counted from the repository root.
    ModelHub::downloadSubdirectory(kRepo, "voices", temporary_.path(), DownloadConfig::defaultConfig(), {},
                                   [&](const std::string &path) {
                                       asked.push_back(path);
                                       return path == "voices/skip" || path == "voices/v1.bin";
                                   });

    EXPECT_EQ(readFile(temporary_ / "voices/with blank.bin"), "encoded");
    EXPECT_EQ(readFile(temporary_ / "voices/empty.bin"), "");
    EXPECT_FALSE(fs::exists(temporary_ / "voices/v1.bin"));
    EXPECT_FALSE(fs::exists(temporary_ / "voices/skip"));
    EXPECT_NE(std::find(asked.begin(), asked.end(), "voices/skip"), asked.end());
    auto fetched = hub_.fetchedFiles();
    std::sort(fetched.begin(), fetched.end());
    // The empty file exists on disk but is missing here: with nothing to transfer, it is created
    // without a request.
    EXPECT_EQ(fetched, (std::vector<std::string>{"voices/v0.bin", "voices/with blank.bin"}));
}

TEST_F(Subdirectory, TheEmptyPathTakesTheWholeRepositoryFromItsRoot) {
    addFiles(2);
    hub_.add("root.bin", "at the root");
    // Overwrites the file of the same name from addFiles, so "elsewhere" is the text expected
    // below.
    hub_.add("other/x.bin", "elsewhere");
    // The whole repository goes to a folder of its own, so the lock file beside it stays in the test's folder.
    const fs::path to = temporary_ / "repository";
    ModelHub::downloadSubdirectory(kRepo, "", to, DownloadConfig::defaultConfig(), {},
                                   [](const std::string &path) { return path == "voices"; });
    EXPECT_EQ(readFile(to / "root.bin"), "at the root");
    EXPECT_EQ(readFile(to / "other/x.bin"), "elsewhere");
    EXPECT_FALSE(fs::exists(to / "voices"));
    auto fetched = hub_.fetchedFiles();
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<std::string>{"other/x.bin", "root.bin"}));
}

TEST_F(Subdirectory, AnEmptyFolderReportsCompletionWithoutTransfers) {
    hub_.add("other/x.bin", "elsewhere");
    ProgressLog progress;
    LogCapture logs;
    ModelHub::downloadSubdirectory(kRepo, "voices", temporary_.path(), DownloadConfig::defaultConfig(),
                                   progress.handler());
    // With 0 of 0 files there is no share to compute, yet completion is still reported as 1.0, so
    // a caller waiting for the end sees it.
    EXPECT_EQ(progress.reports(), (std::vector<DownloadProgress>{{0.0, DownloadPhase::listing()},
                                                                 {1.0, DownloadPhase::downloading(0, 0)}}));
    EXPECT_EQ(downloadLog(logs), (std::vector<std::string>{"Found 0 files in voices",
                                                           "Downloaded voices from " + Repo(kRepo).folderName()}));
    EXPECT_TRUE(hub_.fetchedFiles().empty());
}

// The other process of the test below: a plain download into the store it is given.
TEST(RepositoryDownloadProcess, DownloadsWhenStartedByTheConcurrentTest) {
    const char *hub = std::getenv("SONVALE_TEST_HUB");
    const char *store = std::getenv("SONVALE_TEST_STORE");
    // In an ordinary run of the whole suite the variables are unset and the test skips itself; the
    // parent below sets both.
    if (!hub || !store)
        GTEST_SKIP() << "runs only as the second process of ConcurrentProcessesShareOneCompleteFolder";
    ScopedHub scope(hub);
    ModelHub::download(Repo::parakeetEou160, store);
}

TEST_F(SubPathRepository, ConcurrentProcessesShareOneCompleteFolder) {
    // Slows the transfers down so that both processes are busy at the same time.
    hub_.setTrickle(256, std::chrono::milliseconds(2));
    const std::string hubVariable = "SONVALE_TEST_HUB=" + hub_.baseURL();
    const std::string storeVariable = "SONVALE_TEST_STORE=" + models_.string();
    // Holds pointers, not copies, so the two strings above must live until the child has been
    // spawned. The list has to end with a null pointer.
    std::vector<char *> environment;
    for (char **variable = environ; *variable; ++variable)
        environment.push_back(*variable);
    environment.push_back(const_cast<char *>(hubVariable.c_str()));
    environment.push_back(const_cast<char *>(storeVariable.c_str()));
    environment.push_back(nullptr);
    std::string filter = "--gtest_filter=RepositoryDownloadProcess.*";
    // On Linux this path leads to the running executable, so the child is the same test binary,
    // and the filter limits it to the one test written for it.
    char *arguments[] = {const_cast<char *>("/proc/self/exe"), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environment.data()), 0);

    // The expectation sits inside the thread because an exception leaving a thread function would
    // terminate the whole process.
    std::thread mine([&] { EXPECT_NO_THROW(download()); });
    mine.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Requires a normal exit with code 0; a child killed by a signal fails here too, as do failed
    // expectations inside it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    auto fetched = hub_.fetchedFiles();
    // The hub's record covers both processes, so a repeated name would mean that one of them did
    // not use what the other had already stored.
    std::set<std::string> unique(fetched.begin(), fetched.end());
    EXPECT_EQ(unique.size(), fetched.size()) << "a file was fetched twice";
    EXPECT_TRUE(ModelCache::incompleteFiles(folder(), ModelNames::getRequiredModelNames(kRepo)).empty());
    for (const auto &path : fetched)
        EXPECT_EQ(readFile(folder() / ModelCache::relativePath(path, "160ms")), hub_.content(path)) << path;
}

} // namespace
} // namespace sonvale
