/*
 * Swaps stale model bundles for downloaded ones by means of renames that can be undone. A repair
 * holds its folder's mutex from start to end and runs prepare, the download and finish in that
 * order; the names that prepare moved are what finish checks and what rollback puts back.
 * executor_ is taken inside the folder mutex for the steps before and after the download, and is
 * free during it. Keep that order of the two locks, since the reverse order elsewhere could
 * deadlock.
 */
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneModelCacheMigrationCoordinator.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileOperations.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneModelCompatibility.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"

namespace sonvale {

namespace {

namespace fs = std::filesystem;

fs::path backupOf(const fs::path &folder, const std::string &name) {
    return folder / (name + KokoroAneModelCacheMigrationCoordinator::backupSuffix);
}

std::string joinedNames(const std::vector<std::string> &names) {
    std::string text;
    for (const auto &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// One spelling per folder, so that two paths to the same place share a lock.
std::string folderKey(const fs::path &folder) {
    std::error_code error;
    // Resolves links in the part of the path that exists and accepts a missing tail, so a folder
    // that has not been downloaded yet gets a key too. The purely lexical form is used when this
    // fails.
    const fs::path canonical = fs::weakly_canonical(folder, error);
    return (error ? folder.lexically_normal() : canonical).string();
}

} // namespace

KokoroAneModelCacheMigrationCoordinator::KokoroAneModelCacheMigrationCoordinator(KokoroAneFileOperations &files)
    : files_(files) {}

KokoroAneModelCacheMigrationCoordinator::KokoroAneModelCacheMigrationCoordinator()
    : KokoroAneModelCacheMigrationCoordinator(KokoroAneFileOperations::standard()) {}

KokoroAneModelCacheMigrationCoordinator &KokoroAneModelCacheMigrationCoordinator::shared() {
    static KokoroAneModelCacheMigrationCoordinator coordinator;
    return coordinator;
}

void KokoroAneModelCacheMigrationCoordinator::repairIfNeeded(Repo repo, const fs::path &modelsDirectory,
                                                             const fs::path &repoDirectory,
                                                             const DownloadProgressHandler &progressHandler,
                                                             const platform::CancellationToken &cancellation) {
    const auto lock = folderLock(repoDirectory);
    std::lock_guard folderGuard(*lock);
    const auto moved = prepare(repoDirectory);
    if (moved.empty())
        return;
    try {
        ModelHub::download(repo, modelsDirectory, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                           nullptr, cancellation);
    } catch (...) {
        // prepare released executor_ when it returned, so it is taken again here. The catch-all
        // also covers a cancelled download, whose error goes on to the caller once the backups are
        // restored.
        std::lock_guard guard(executor_);
        rollback(moved, repoDirectory);
        throw;
    }
    finish(moved, repoDirectory);
}

std::vector<std::string> KokoroAneModelCacheMigrationCoordinator::prepare(const fs::path &folder) {
    std::lock_guard guard(executor_);
    const auto &names = ModelNames::KokoroAne::requiredCoreMLModels();
    // Must run before the stale bundles are listed: a backup left by a crash occupies the name
    // that a new move needs, and a bundle restored from it has to be judged again below.
    recoverInterruptedMigration(folder, names);
    const auto stale = KokoroAneModelCompatibility::existingBundlesRequiringMigration(folder, names, files_);
    if (stale.empty())
        return {};
    logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + joinedNames(stale));
    std::vector<std::string> moved;
    for (const auto &name : stale) {
        try {
            files_.move(folder / name, backupOf(folder, name));
        } catch (...) {
            // The name whose move failed is not in `moved` yet. If the third of three moves fails,
            // the first two are put back and the third is left alone.
            rollback(moved, folder);
            throw;
        }
        moved.push_back(name);
    }
    return moved;
}

void KokoroAneModelCacheMigrationCoordinator::finish(const std::vector<std::string> &moved, const fs::path &folder) {
    std::lock_guard guard(executor_);
    // All replacements are checked before the first backup is deleted, since a rollback needs
    // every backup still in place. One stale replacement is enough to put the whole list back,
    // including names whose new bundle is current.
    std::vector<std::string> stillStale;
    for (const auto &name : moved)
        if (!KokoroAneModelCompatibility::hasFlexibleShapeInformation(folder / name))
            stillStale.push_back(name);
    if (!stillStale.empty()) {
        rollback(moved, folder);
        throw KokoroAneError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " +
                                             joinedNames(stillStale));
    }
    for (const auto &name : moved) {
        const fs::path backup = backupOf(folder, name);
        // From here on the new bundles stay. A backup that cannot be deleted is only logged,
        // because the next repair finds it beside a current bundle and tries the removal again.
        try {
            files_.remove(backup);
        } catch (const std::exception &error) {
            logger_.warning("Could not remove Kokoro ANE migration backup at " + backup.string() + ": " + error.what());
        }
    }
    logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

void KokoroAneModelCacheMigrationCoordinator::recoverInterruptedMigration(const fs::path &folder,
                                                                          const std::set<std::string> &modelNames) {
    for (const auto &name : modelNames) {
        const fs::path bundle = folder / name;
        const fs::path backup = backupOf(folder, name);
        if (!files_.exists(backup))
            continue;
        // A backup beside a current bundle means that the replacement had arrived and only the
        // clean-up was left to do, so the backup is the one to go.
        if (files_.exists(bundle) && KokoroAneModelCompatibility::hasFlexibleShapeInformation(bundle)) {
            try {
                files_.remove(backup);
            } catch (const std::exception &error) {
                logger_.warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() + ": " +
                                error.what());
            }
            continue;
        }
        // A bundle without the marker may be part of an unfinished download, so it gives way to
        // the backup. Errors of this removal and of the move are not caught: they end the repair
        // before prepare sets any bundle aside.
        if (files_.exists(bundle))
            files_.remove(bundle);
        files_.move(backup, bundle);
        logger_.info("Recovered interrupted Kokoro ANE cache migration for " + name);
    }
}

// Expects the caller to hold executor_, which is not recursive and so cannot be locked here again.
// Each name is handled on its own, latest move first: a failure is logged and the remaining names
// are still restored. File-system errors stay inside, so that the caller can throw the one that
// led to the rollback.
void KokoroAneModelCacheMigrationCoordinator::rollback(const std::vector<std::string> &moved, const fs::path &folder) {
    for (auto name = moved.rbegin(); name != moved.rend(); ++name) {
        const fs::path bundle = folder / *name;
        const fs::path backup = backupOf(folder, *name);
        try {
            // The download may have put a folder here already, and a rename cannot replace a
            // folder that has contents.
            if (files_.exists(bundle))
                files_.remove(bundle);
            if (files_.exists(backup))
                files_.move(backup, bundle);
        } catch (const std::exception &error) {
            logger_.error("Failed to roll back Kokoro ANE cache migration for " + *name + ": " + error.what());
        }
    }
}

std::shared_ptr<std::mutex> KokoroAneModelCacheMigrationCoordinator::folderLock(const fs::path &folder) {
    std::lock_guard guard(folderLocksMutex_);
    // A new key starts with a null pointer, filled in below; later calls for that key get the same
    // mutex. Entries are not erased, so a waiting repair and a later one cannot end up with
    // different mutexes for one folder.
    auto &lock = folderLocks_[folderKey(folder)];
    if (!lock)
        lock = std::make_shared<std::mutex>();
    return lock;
}

} // namespace sonvale
