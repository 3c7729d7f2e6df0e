#pragma once

#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/core/CancellationToken.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sonvale {

class KokoroAneFileOperations;

// Replaces cached Kokoro model bundles that lack the flexible-shape description: each stale bundle is
// moved aside as "<name>.pre-flexible-shape-migration", the repository is downloaded again, and the
// backups are deleted once every replacement is current, or put back when anything fails. Backups that a
// crash left behind are resolved by the next repair of their folder.
//
// Repairs run one step at a time: the part before the download and the part after it never interleave
// with another repair, while the download itself lets other repairs proceed. A repair of one folder waits
// for a running repair of the same folder, download included, so that it never restores backups
// underneath that download; other folders are not held up.
class KokoroAneModelCacheMigrationCoordinator {
public:
    static constexpr const char *backupSuffix = ".pre-flexible-shape-migration";

    explicit KokoroAneModelCacheMigrationCoordinator(KokoroAneFileOperations &files);
    KokoroAneModelCacheMigrationCoordinator();

    // The process's one coordinator, on the real file system.
    static KokoroAneModelCacheMigrationCoordinator &shared();

    // Makes sure none of the seven staged-chain bundles present in `repoDirectory` lacks the marker,
    // downloading `repo` into `modelsDirectory` when some do. Throws the file-system error of a failed
    // recovery or move, the download's error, or KokoroAneError::downloadFailed when a replacement is
    // still stale; in each case the stale bundles are back in place.
    void repairIfNeeded(Repo repo, const std::filesystem::path &modelsDirectory,
                        const std::filesystem::path &repoDirectory, const DownloadProgressHandler &progressHandler = {},
                        const platform::CancellationToken &cancellation = {});

private:
    // Returns the names moved to their backups.
    std::vector<std::string> prepare(const std::filesystem::path &folder);
    void finish(const std::vector<std::string> &moved, const std::filesystem::path &folder);
    void recoverInterruptedMigration(const std::filesystem::path &folder, const std::set<std::string> &modelNames);
    void rollback(const std::vector<std::string> &moved, const std::filesystem::path &folder);
    std::shared_ptr<std::mutex> folderLock(const std::filesystem::path &folder);

    KokoroAneFileOperations &files_;
    AppLogger logger_{"KokoroAneModelCacheMigration"};
    // Serializes the steps of all repairs.
    std::mutex executor_;
    std::mutex folderLocksMutex_;
    std::map<std::string, std::shared_ptr<std::mutex>> folderLocks_;
};

} // namespace sonvale
