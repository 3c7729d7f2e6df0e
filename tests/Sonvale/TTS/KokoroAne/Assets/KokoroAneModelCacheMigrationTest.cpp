/*
 * Checks the repair of cached Kokoro bundles whose "model.mil" lacks the flexible-shape marker.
 * The coordinator first settles backups from an interrupted run, then looks for stale bundles,
 * moves them aside under a suffix, downloads replacements and checks those. After that it deletes
 * the backups, or on failure puts them back. The fixture seeds a folder with current bundles;
 * tests make some stale, break single file operations by name or change what the hub serves, and
 * compare the folder, the log and the requests.
 */
#include "KokoroHubFixture.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileOperations.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneModelCacheMigrationCoordinator.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneModelCompatibility.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "support/FileContents.hpp"
#include "support/Patience.hpp"
#include "support/hub/HubTestServer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Level = AppLogger::Level;
using Strings = std::vector<std::string>;

constexpr const char *kCategory = "KokoroAneModelCacheMigration";
const std::string kAlbert = "KokoroAlbert.mlmodelc";
const std::string kAlignment = "KokoroAlignment.mlmodelc";
const std::string kTail = "KokoroTail_v2.mlmodelc";

void writeText(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A backup lies in the same folder as its bundle, under the bundle's full name plus the suffix.
fs::path backupOf(const fs::path &folder, const std::string &name) {
    return folder / (name + KokoroAneModelCacheMigrationCoordinator::backupSuffix);
}

// The real file system, except that chosen moves or removals fail.
class FailingFileOperations : public KokoroAneFileOperations {
public:
    // Goes by the name of the source. Moving a bundle aside starts from its plain name and
    // restoring it starts from the name with the suffix, so a test can refuse either one alone. It
    // throws before the disk is touched.
    void move(const fs::path &from, const fs::path &to) override {
        if (failMovesOf.count(from.filename().string()))
            throw fs::filesystem_error("move refused", from, to, std::make_error_code(std::errc::permission_denied));
        KokoroAneFileOperations::move(from, to);
    }
    // Matches the last part of the path, so removing a bundle and removing its backup can also be
    // refused separately.
    void remove(const fs::path &path) override {
        if (failRemovalsOf.count(path.filename().string()))
            throw fs::filesystem_error("removal refused", path, std::make_error_code(std::errc::permission_denied));
        KokoroAneFileOperations::remove(path);
    }
    // While both sets are empty this behaves as the real file system, so clearing them between two
    // repairs ends the fault.
    std::set<std::string> failMovesOf;
    std::set<std::string> failRemovalsOf;
};

TEST(KokoroAneModelCompatibility, FindsTheMarkerAnywhereInTheModelDescription) {
    testing::TemporaryDirectory folder;
    const std::string marker(KokoroAneModelCompatibility::flexibleShapeAttribute());
    // Fixes the length, so that the row with 26 characters below is the marker less its last one.
    EXPECT_EQ(marker.size(), 27u);
    struct Case {
        const char *name;
        std::optional<std::string> description; // none: no model.mil
        bool stale;
    };
    const std::vector<Case> cases{
        {"Current.mlmodelc", "program(1.3)\n func main " + marker + " tuple<>", false},
        {"MarkerAtEnd.mlmodelc", std::string(5000, 'x') + marker, false},
        {"Cut.mlmodelc", marker.substr(0, 26), true},
        {"Empty.mlmodelc", "", true},
        {"NoDescription.mlmodelc", std::nullopt, true},
    };
    // "Missing.mlmodelc" is asked about but never created and does not appear in the expected
    // list: a bundle that is absent has nothing to migrate.
    std::set<std::string> names{"Missing.mlmodelc", "DescriptionIsFolder.mlmodelc"};
    // Here "model.mil" is a folder and cannot be read as text; the bundle has to count as stale
    // rather than cause an error.
    fs::create_directories(folder / "DescriptionIsFolder.mlmodelc" / "model.mil");
    Strings expected{"DescriptionIsFolder.mlmodelc"};
    for (const auto &entry : cases) {
        names.insert(entry.name);
        fs::create_directories(folder / entry.name);
        if (entry.description)
            writeText(folder / entry.name / "model.mil", *entry.description);
        if (entry.stale)
            expected.push_back(entry.name);
    }
    // The names are expected in sorted order, whatever the order of the table above.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(KokoroAneModelCompatibility::existingBundlesRequiringMigration(folder.path(), names,
                                                                             KokoroAneFileOperations::standard()),
              expected);
}

// Ties the bundle writer to the compatibility check. The tests below use the writer to make stale
// bundles, so they mean something only while the two agree.
TEST(KokoroAneModelCompatibility, WriterBundlesWithAFlexibleInputAreCurrentAndFixedOnesStale) {
    testing::TemporaryDirectory folder;
    kokorostandins::writeBundle(folder / "Flexible.mlmodelc", true);
    kokorostandins::writeBundle(folder / "Fixed.mlmodelc", false);
    EXPECT_TRUE(KokoroAneModelCompatibility::hasFlexibleShapeInformation(folder / "Flexible.mlmodelc"));
    EXPECT_FALSE(KokoroAneModelCompatibility::hasFlexibleShapeInformation(folder / "Fixed.mlmodelc"));
}

class KokoroAneModelCacheMigration : public testing::KokoroHubTest {
protected:
    KokoroAneModelCacheMigration() : folder(seedLanguageFolder("ANE")) {}

    // The whole bundle is removed first, so no file of the current one is left to mix with the
    // stale one.
    void makeStale(const std::string &name) const {
        fs::remove_all(folder / name);
        kokorostandins::writeBundle(folder / name, false);
    }
    bool isCurrent(const std::string &name) const {
        return KokoroAneModelCompatibility::hasFlexibleShapeInformation(folder / name);
    }
    // Searches for the text inside the name, so a backup is noticed whichever bundle it belongs
    // to.
    bool anyBackupLeft() const {
        for (const auto &entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().find(".pre-flexible-shape-migration") != std::string::npos)
                return true;
        return false;
    }
    void repair(KokoroAneModelCacheMigrationCoordinator &coordinator, const DownloadProgressHandler &progress = {}) {
        coordinator.repairIfNeeded(Repo::kokoroAne, modelsRoot(), folder, progress);
    }
    void repair() { repair(coordinator); }

    fs::path folder;
    FailingFileOperations files;
    // Declared after `files`, which it is built from. Tests change the failure sets after this
    // point and expect the coordinator to act on the change.
    KokoroAneModelCacheMigrationCoordinator coordinator{files};
};

// Repair concerns bundles that exist and are stale; with none of those it writes nothing to the
// log and never contacts the hub.
TEST_F(KokoroAneModelCacheMigration, CurrentFolderIsLeftAloneWithoutLogOrRequest) {
    fs::remove_all(folder / kTail); // a missing bundle is a plain download, not a repair
    repair();
    EXPECT_THAT(messages(kCategory), IsEmpty());
    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(folder / kTail));
}

TEST_F(KokoroAneModelCacheMigration, StaleBundleIsReplacedThroughOneDownload) {
    makeStale(kTail);
    std::vector<DownloadProgress> progress;
    repair(coordinator, [&](const DownloadProgress &report) { progress.push_back(report); });

    EXPECT_THAT(messages(kCategory, Level::warning),
                ElementsAre("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + kTail));
    EXPECT_THAT(messages(kCategory, Level::info), ElementsAre("Kokoro ANE flexible-shape cache migration completed"));
    // Each fetched path lies inside the stale bundle, so the current ones are not downloaded
    // again.
    for (const auto &path : hub.fetchedFiles())
        EXPECT_THAT(path, ::testing::StartsWith("ANE/" + kTail + "/"));
    // Without this the loop above would pass on an empty list.
    EXPECT_FALSE(hub.fetchedFiles().empty());
    EXPECT_FALSE(progress.empty());
    EXPECT_TRUE(isCurrent(kTail));
    EXPECT_FALSE(anyBackupLeft());
}

TEST_F(KokoroAneModelCacheMigration, UnreachableHubPutsTheStaleBundleBackAndPassesTheErrorOn) {
    makeStale(kTail);
    // Keeping the content lets the test show that the old bundle itself came back, not merely some
    // bundle of that name.
    const auto before = testing::readFile(folder / kTail / "model.mil");
    std::string deadHub;
    {
        // The server lives only for this block. Its address is kept after it has closed, so
        // connections to it fail.
        testing::HubTestServer server([](const testing::RecordedRequest &) { return testing::ScriptedResponse{}; });
        deadHub = server.baseURL();
    }
    ModelRegistry::setBaseURL(deadHub);
    EXPECT_ANY_THROW(repair());
    EXPECT_EQ(testing::readFile(folder / kTail / "model.mil"), before);
    EXPECT_FALSE(anyBackupLeft());
    // The completion message has to be missing, since the repair did not succeed.
    EXPECT_THAT(messages(kCategory, Level::info), IsEmpty());
}

TEST_F(KokoroAneModelCacheMigration, ReplacementStillStaleIsRolledBack) {
    makeStale(kTail);
    const auto before = testing::readFile(folder / kTail / "model.mil");
    // Only "model.mil" is changed on the hub, so the download itself works and the failure comes
    // from the check of the replacement.
    hub.add("ANE/" + kTail + "/model.mil", *before); // the hub serves the old bundle too
    try {
        repair();
        FAIL() << "the repair should fail";
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.kind(), KokoroAneErrorCode::downloadFailed);
        EXPECT_THAT(error.what(), HasSubstr("Replacement bundles still lack FlexibleShapeInformation: " + kTail));
    }
    EXPECT_EQ(testing::readFile(folder / kTail / "model.mil"), before);
    EXPECT_FALSE(anyBackupLeft());
}

TEST_F(KokoroAneModelCacheMigration, FailedRollbackIsLoggedAndLeftForTheNextRepair) {
    makeStale(kAlbert);
    makeStale(kTail);
    const auto before = testing::readFile(folder / kTail / "model.mil");
    hub.add("ANE/" + kTail + "/model.mil", *before);
    // Rolling back has to clear the replacement before the backup can take its name. Refusing that
    // removal leaves the backup where it is.
    files.failRemovalsOf = {kTail}; // the stale replacement cannot be cleared away
    EXPECT_THROW(repair(), KokoroAneError);
    const auto errors = messages(kCategory, Level::error);
    ASSERT_EQ(errors.size(), 1u);
    // One error line, for the one bundle that could not be restored. The exception that reaches
    // the caller is still the one from the failed repair.
    EXPECT_THAT(errors[0], ::testing::StartsWith("Failed to roll back Kokoro ANE cache migration for " + kTail + ": "));
    EXPECT_TRUE(fs::exists(backupOf(folder, kTail)));
    EXPECT_FALSE(fs::exists(backupOf(folder, kAlbert))) << "the other name is rolled back all the same";

    // The next repair restores the backup first and then repairs both bundles with a good hub.
    files.failRemovalsOf.clear();
    hub.add("ANE/" + kTail + "/model.mil", testing::publishedKokoro().files.at("ANE/" + kTail + "/model.mil"));
    logs.clear();
    repair();
    // Only this bundle is reported as recovered; the other had its backup put back by the first
    // call.
    EXPECT_THAT(messages(kCategory, Level::info),
                ElementsAre("Recovered interrupted Kokoro ANE cache migration for " + kTail,
                            "Kokoro ANE flexible-shape cache migration completed"));
    EXPECT_TRUE(isCurrent(kAlbert));
    EXPECT_TRUE(isCurrent(kTail));
    EXPECT_FALSE(anyBackupLeft());
}

TEST_F(KokoroAneModelCacheMigration, LeftoverBackupBesideACurrentBundleIsDeletedQuietly) {
    // The state left by a run that stopped after the replacement was in but before the backup was
    // deleted. As the bundle is current, the backup is simply dropped.
    kokorostandins::writeBundle(backupOf(folder, kAlbert), false);
    repair();
    EXPECT_FALSE(anyBackupLeft());
    EXPECT_TRUE(isCurrent(kAlbert));
    EXPECT_THAT(messages(kCategory), IsEmpty());
    EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(KokoroAneModelCacheMigration, LeftoverBackupWithoutABundleIsRestoredAndRepairedAgain) {
    // The state left by a run that stopped between moving the bundle aside and downloading: a
    // backup and no bundle.
    fs::remove_all(folder / kAlbert);
    kokorostandins::writeBundle(backupOf(folder, kAlbert), false);
    // A partial replacement in the way of the restore is dropped too.
    fs::create_directories(folder / kAlignment);
    // Here the current bundle itself becomes the backup, and the folder under the real name holds
    // just an empty "weights", with no description in it.
    fs::rename(folder / kAlignment, backupOf(folder, kAlignment));
    fs::create_directories(folder / kAlignment / "weights");
    repair();
    EXPECT_THAT(messages(kCategory, Level::info),
                ElementsAre("Recovered interrupted Kokoro ANE cache migration for " + kAlbert,
                            "Recovered interrupted Kokoro ANE cache migration for " + kAlignment,
                            "Kokoro ANE flexible-shape cache migration completed"));
    // Only the first bundle needs a download after recovery. The backup restored for the second
    // one was current, so it is not listed as stale.
    EXPECT_THAT(messages(kCategory, Level::warning),
                ElementsAre("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + kAlbert));
    EXPECT_TRUE(isCurrent(kAlbert));
    EXPECT_TRUE(isCurrent(kAlignment));
    EXPECT_FALSE(anyBackupLeft());
}

TEST_F(KokoroAneModelCacheMigration, FailedRecoveryIsThrownBeforeAnythingMoves) {
    fs::remove_all(folder / kAlbert);
    kokorostandins::writeBundle(backupOf(folder, kAlbert), false);
    makeStale(kTail);
    // Refuses the move that starts from the backup's name, which is the restoring one.
    files.failMovesOf = {kAlbert + KokoroAneModelCacheMigrationCoordinator::backupSuffix};
    EXPECT_THROW(repair(), fs::filesystem_error);
    // The other stale bundle has not been moved or replaced: recovery comes first, and its failure
    // ends the repair before any new work or request.
    EXPECT_TRUE(fs::exists(folder / kTail / "model.mil"));
    EXPECT_FALSE(isCurrent(kTail));
    EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(KokoroAneModelCacheMigration, FailedSecondMoveRestoresTheFirst) {
    makeStale(kAlbert);
    makeStale(kAlignment);
    // In sorted order "KokoroAlbert" comes before "KokoroAlignment", so the first is already aside
    // when the second move is refused. The restoring move starts from the suffixed name and is let
    // through.
    files.failMovesOf = {kAlignment};
    EXPECT_THROW(repair(), fs::filesystem_error);
    EXPECT_TRUE(fs::exists(folder / kAlbert / "model.mil"));
    EXPECT_FALSE(isCurrent(kAlbert));
    EXPECT_FALSE(anyBackupLeft());
    // All bundles have to be moved aside before the download starts, so a refused move costs no
    // request.
    EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(KokoroAneModelCacheMigration, UndeletableBackupAfterSuccessIsOnlyAWarning) {
    makeStale(kTail);
    // Refuses only the removal of the backup; the download and its check go through as usual.
    files.failRemovalsOf = {kTail + KokoroAneModelCacheMigrationCoordinator::backupSuffix};
    repair();
    EXPECT_TRUE(isCurrent(kTail));
    const auto warnings = messages(kCategory, Level::warning);
    // The first warning announces the replacement and the second reports the backup that stayed.
    // The replacement is already good, so the repair still counts as completed.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_THAT(warnings[1], ::testing::StartsWith("Could not remove Kokoro ANE migration backup at " +
                                                   backupOf(folder, kTail).string() + ": "));
    EXPECT_THAT(messages(kCategory, Level::info), ElementsAre("Kokoro ANE flexible-shape cache migration completed"));

    // The next repair's recovery finds the backup beside a current bundle and deletes it.
    files.failRemovalsOf.clear();
    logs.clear();
    repair();
    EXPECT_FALSE(anyBackupLeft());
    EXPECT_THAT(messages(kCategory), IsEmpty());
}

TEST_F(KokoroAneModelCacheMigration, LinkedBundleIsReplacedAsALinkAndItsTargetKept) {
    testing::TemporaryDirectory elsewhere;
    kokorostandins::writeBundle(elsewhere / "Shared.mlmodelc", false);
    fs::remove_all(folder / kTail);
    // The stale bundle is reached through a link to a folder outside the cache.
    fs::create_directory_symlink(elsewhere / "Shared.mlmodelc", folder / kTail);
    repair();
    EXPECT_FALSE(fs::is_symlink(folder / kTail));
    EXPECT_TRUE(isCurrent(kTail));
    // Moving aside and deleting have to act on the link itself. Following it would destroy a
    // bundle that lies elsewhere.
    EXPECT_TRUE(fs::exists(elsewhere / "Shared.mlmodelc" / "model.mil"));
    EXPECT_FALSE(anyBackupLeft());
}

TEST_F(KokoroAneModelCacheMigration, ConcurrentRepairsOfOneFolderNeverRestoreUnderARunningDownload) {
    makeStale(kTail);
    // The delay stretches the download, so that the second repair is likely to arrive while the
    // first is still inside it.
    hub.setFileDelay(std::chrono::milliseconds(150));
    auto first = std::async(std::launch::async, [this] { repair(); });
    auto second = std::async(std::launch::async, [this] { repair(); });
    first.get();
    second.get();
    // A single warning for two repairs: the later one finds the bundle current and has nothing to
    // do.
    EXPECT_THAT(messages(kCategory, Level::warning),
                ElementsAre("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + kTail));
    // While the first repair downloads, its backup looks just like a leftover. A second repair
    // that did not wait would restore it in the middle of the download.
    EXPECT_FALSE(logs.containsFragment("Recovered interrupted"));
    EXPECT_TRUE(isCurrent(kTail));
    EXPECT_FALSE(anyBackupLeft());
}

TEST_F(KokoroAneModelCacheMigration, RepairOfAnotherFolderIsNotHeldUpByARunningDownload) {
    makeStale(kTail);
    const fs::path japanese = seedLanguageFolder("ANE-ja");
    std::mutex mutex;
    std::condition_variable changed;
    // All three flags are read and written under `mutex` while both threads run; `heldUp` is read
    // at the end, after the first repair has been joined.
    bool downloading = false, otherDone = false, heldUp = false;
    auto first = std::async(std::launch::async, [&] {
        repair(coordinator, [&](const DownloadProgress &) {
            // Blocks the first repair inside its own download by not returning from the progress
            // report. Later reports pass at once, because `otherDone` stays true.
            std::unique_lock lock(mutex);
            downloading = true;
            changed.notify_all();
            // Held inside the download until the other folder's repair has returned.
            if (!changed.wait_for(lock, testing::kPatience, [&] { return otherDone; }))
                heldUp = true;
        });
    });
    {
        std::unique_lock lock(mutex);
        // The second repair may start only once the first is known to be downloading; otherwise
        // the two might not overlap and the test would prove nothing.
        ASSERT_TRUE(changed.wait_for(lock, testing::kPatience, [&] { return downloading; }));
    }
    // Runs on the test's own thread. If repairs of different folders shared one lock, this call
    // would wait for the blocked download until the callback's patience ran out and set `heldUp`.
    coordinator.repairIfNeeded(Repo::kokoroAneJa, modelsRoot(), japanese);
    {
        std::lock_guard lock(mutex);
        otherDone = true;
        changed.notify_all();
    }
    // Waits for the first repair and passes on any exception from it before its results are
    // examined.
    first.get();
    EXPECT_FALSE(heldUp) << "the other folder's repair waited for this folder's download";
    EXPECT_TRUE(isCurrent(kTail));
}

} // namespace
} // namespace sonvale
