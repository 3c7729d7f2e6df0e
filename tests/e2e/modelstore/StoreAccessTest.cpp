#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "e2e/modelstore/StoreEntryPoints.hpp"
#include "e2e/modelstore/StoreUsers.hpp"
#include "e2e/support/ModelRepositoryFixtures.hpp"
#include "e2e/support/StandInHub.hpp"
#include "e2e/support/StoreChildRun.hpp"
#include "support/FileContents.hpp"
#include "support/FileDamages.hpp"
#include "support/LogCapture.hpp"
#include "support/ModelStorePage.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonvale {
namespace store_access_test {
namespace {

namespace fs = std::filesystem;
using testing::ChildEnd;
using testing::StandInHub;
using testing::StoreEntryPoint;
using testing::becomeOtherUser;
using testing::kOtherUser;
using testing::mountReadOnly;
using testing::openToOthers;
using testing::setOwnerBelow;

const fs::path kStorePage = fs::path(SONVALE_SOURCE_DIR) / "docs" / "foundations.md";

// What the process may do with the store.
enum class StoreAccess {
    writable,
    // A read-only mount, the folder's lock file made earlier.
    readOnlyFileSystem,
    // Another user's store, its lock file missing: nothing can be made beside the folder.
    storeRootNotWritable,
    // Another user's store (root's), with the lock file its owner made (0644): it opens for reading.
    storeRootNotWritableLockFileMade,
    // As above, but the folder is the process's own: it could be written, though not under the lock.
    storeRootNotWritableFolderOwn,
    // The process's own store, the lock file another user's (left by a run as root).
    lockFileOfAnotherUser,
    // As above, the lock file readable by its owner only: it cannot be opened at all.
    lockFileOfAnotherUserUnreadable,
    // A read-only mount without the lock file.
    lockFileMissing,
    // Another user's store whose lock file is a directory.
    lockFileADirectory,
    // A read-only mount whose lock file is a link to a file beside it.
    lockFileALink,
};

enum class FolderState {
    complete,
    fileMissing,
    // Killed while downloading the folder again: the whole release waits aside, a new one had begun.
    setAside,
    // Placed by hand: every file, but not the marker of the revision or release the store writes.
    placedByHandWithoutMarker,
    // Killed after a staged swap, before its old release was deleted: the new release is whole.
    finishedSwap,
    // Killed once the new release was whole in .installing-release, the old one still in place.
    stagedRelease,
    // Killed while the old entries left for .outgoing-release.
    halfReplaced,
    // Whole, beside what a killed write of the engine's own left (its temporary files, a set-aside copy).
    leftoversOfItsOwn,
    // A file that the engine fetches again when it fails to load, damaged.
    fileDamaged,
};
enum class HubState { up, gone, offline };

// A checked file of the entry point, damaged in one way.
struct DamagedFile {
    const testing::CheckedFile *file;
    const testing::FileDamage *damage;
};

struct AccessCell {
    const char *name;
    StoreAccess access;
    // Whether the process can write the folder under its lock (download into it, settle what a killed
    // run left).
    bool canWrite;
    // Whether it could write the folder taking no lock.
    bool canWriteUnlocked;
    // The causes a failure to write names.
    std::vector<std::string> causes;
    // Why the lock file is no file to lock, when it is not: every load that locks the folder fails so.
    const char *lockFault = nullptr;
};

const std::vector<AccessCell> kAccessCells{
    {"writable store", StoreAccess::writable, true, true, {}},
    {"read-only file system", StoreAccess::readOnlyFileSystem, false, false, {"Read-only file system"}},
    {"store root not writable", StoreAccess::storeRootNotWritable, false, false, {"Permission denied"}},
    {"store root not writable, its owner's lock file",
     StoreAccess::storeRootNotWritableLockFileMade,
     false,
     false,
     {"Permission denied"}},
    {"store root not writable, folder own",
     StoreAccess::storeRootNotWritableFolderOwn,
     false,
     true,
     {"Permission denied"}},
    {"lock file of another user", StoreAccess::lockFileOfAnotherUser, true, true, {}},
    {"lock file of another user, unreadable",
     StoreAccess::lockFileOfAnotherUserUnreadable,
     false,
     true,
     {"Permission denied"}},
    {"lock file missing, read-only", StoreAccess::lockFileMissing, false, false, {"Read-only file system"}},
    {"lock file a directory, store root not writable",
     StoreAccess::lockFileADirectory,
     false,
     false,
     {"Permission denied"},
     "Is a directory"},
    {"lock file a link, read-only",
     StoreAccess::lockFileALink,
     false,
     false,
     {"Read-only file system"},
     "Too many levels of symbolic links"},
};
const std::vector<std::pair<const char *, FolderState>> kFolderStates{
    {"complete folder", FolderState::complete},
    {"a file missing", FolderState::fileMissing},
    {"the whole release set aside by a killed run", FolderState::setAside},
    {"placed by hand without its marker", FolderState::placedByHandWithoutMarker},
    {"a finished swap's .previous-release", FolderState::finishedSwap},
    {"a staged release", FolderState::stagedRelease},
    {"a half-replaced folder", FolderState::halfReplaced},
    {"what a killed write of its own left", FolderState::leftoversOfItsOwn},
    {"a file damaged", FolderState::fileDamaged}};

// What a killed run left that the folder's lock settles before the folder is read; without the lock it
// is refused.
bool needsSettling(FolderState state) {
    return state == FolderState::setAside || state == FolderState::stagedRelease || state == FolderState::halfReplaced;
}

// The markers a store writes beside the models it fetched.
const std::vector<std::string> kMarkers{ModelCache::kRevisionMarker,
                                        std::string(ModelNames::Nemotron3::weightsVersionFile)};
const std::vector<std::pair<const char *, HubState>> kHubStates{
    {"hub up", HubState::up}, {"hub gone", HubState::gone}, {"offline mode", HubState::offline}};

// The child's side of a cell, before the load.
void enterCell(const AccessCell &cell, HubState hub, const fs::path &root) {
    if (hub == HubState::gone)
        ModelRegistry::setBaseURL("http://127.0.0.1:9");
    ModelHub::setOfflineMode(hub == HubState::offline);
    RetryPolicy::replaceSleeper([](auto, const auto &) {});
    switch (cell.access) {
    case StoreAccess::readOnlyFileSystem:
    case StoreAccess::lockFileMissing:
    case StoreAccess::lockFileALink:
        mountReadOnly(root);
        break;
    case StoreAccess::storeRootNotWritable:
    case StoreAccess::storeRootNotWritableLockFileMade:
    case StoreAccess::storeRootNotWritableFolderOwn:
    case StoreAccess::lockFileOfAnotherUser:
    case StoreAccess::lockFileOfAnotherUserUnreadable:
    case StoreAccess::lockFileADirectory:
        becomeOtherUser();
        break;
    case StoreAccess::writable:
        break;
    }
}

// Every entry below `root` (the store's folders, their lock files and what waits beside them): its kind,
// owner, permissions, size, identity and time of its last change, which any write changes.
std::map<std::string, std::string> treeBelow(const fs::path &root) {
    std::map<std::string, std::string> tree;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0)
            throw std::runtime_error("cannot read " + entry.path().string());
        std::string item;
        for (const auto value :
             {static_cast<long long>(status.st_mode), static_cast<long long>(status.st_uid),
              static_cast<long long>(status.st_size), static_cast<long long>(status.st_ino),
              static_cast<long long>(status.st_mtim.tv_sec), static_cast<long long>(status.st_mtim.tv_nsec)})
            item += std::to_string(value) + " ";
        tree[fs::relative(entry.path(), root).generic_string()] = item;
    }
    return tree;
}

// The hub serves a repository below its sub-path, where it has one; the store keeps what lies below it.
StandInHub::RepositoryWriter servedOnTheHub(const StoreEntryPoint &entry) {
    return [&entry](const fs::path &repository) {
        const auto &subPath = Repo(entry.repo).subPath();
        entry.write(subPath ? repository / *subPath : repository);
    };
}

// One entry point's store with its hub, and a whole release of its folder kept aside to start each cell
// from.
class EntryPointStore {
public:
    // Files below a folder, by relative path, with their bytes.
    using Files = std::map<std::string, std::string>;

    explicit EntryPointStore(const StoreEntryPoint &entry)
        : entry_(entry), hub_(entry.repo, servedOnTheHub(entry), StandInHub::Home::temporary),
          ownHub_(entry.serve ? entry.serve() : nullptr) {
        const auto row = testing::modelStorePageRow(kStorePage, entry.row);
        root_ = testing::pageRowRoot(row);
        folder_ = entry.folder ? entry.folder() : root_ / row.folder;
        lockFile_ = ModelStoreLock::lockFile(folder_);
        // Fetched as a user would: the engine's own load into an empty store, from the hub.
        const ChildEnd fetched = testing::runInChild(entry.load);
        if (fetched != ChildEnd::succeeded)
            throw std::runtime_error(std::string(entry.row) + ": the first load " + testing::describe(fetched));
        whole_ = testing::filesBelow(folder_);
        fs::copy(folder_, kept_ / "whole", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        openToOthers(root_);
        openToOthers(messages_.path());
    }

    // Whether the state can be made of this entry point's release.
    bool holds(FolderState state) const {
        if (state == FolderState::placedByHandWithoutMarker)
            return std::any_of(kMarkers.begin(), kMarkers.end(),
                               [this](const std::string &marker) { return whole_.count(marker) > 0; });
        if (state == FolderState::leftoversOfItsOwn)
            return static_cast<bool>(entry_.leaveLeftovers);
        if (state == FolderState::fileDamaged)
            return !entry_.checkedFiles.empty();
        // What the hub's swaps leave in a folder concerns its own loader, not one that reads a part of it.
        if (entry_.readsAWholeFolderUnlocked &&
            (state == FolderState::finishedSwap || state == FolderState::stagedRelease ||
             state == FolderState::halfReplaced))
            return false;
        // Only a loader that takes the folder's lock replaces it, and so leaves what a killed run left.
        return entry_.locksItsFolder || state == FolderState::complete || state == FolderState::fileMissing;
    }

    struct Outcome {
        ChildEnd end;
        std::string message;
        // What the load logged as warnings or worse, one a line.
        std::string warnings;
        // The folder's files before the load, for a folder placed by hand (whose files are read as they are
        // where the hub cannot be asked).
        Files before;
        // Whether the store holds afterwards what it held before the load, lock files and all.
        bool treeUntouched;
    };

    Outcome run(const AccessCell &cell, FolderState state, HubState hub, const std::optional<DamagedFile> &damaged) {
        prepare(cell, state, damaged);
        const auto before = state == FolderState::placedByHandWithoutMarker ? release() : Files{};
        const auto treeBefore = treeBelow(root_);
        const fs::path messageFile = messages_ / "failure.txt";
        const fs::path warningFile = messages_ / "warnings.txt";
        const fs::path root = root_;
        const auto &load = entry_.load;
        const ChildEnd end = testing::runInChild([&] {
            std::ofstream message(messageFile, std::ios::trunc);
            std::ofstream warnings(warningFile, std::ios::trunc);
            const testing::LogCapture log;
            const auto writeWarnings = [&] {
                for (const auto &entry : log.entries())
                    if (entry.level >= AppLogger::Level::warning)
                        warnings << entry.message << '\n';
            };
            try {
                enterCell(cell, hub, root);
                load();
            } catch (const std::exception &failure) {
                message << failure.what();
                writeWarnings();
                throw;
            }
            writeWarnings();
        });
        return {end, testing::readFile(messageFile).value_or(""), testing::readFile(warningFile).value_or(""), before,
                treeBelow(root_) == treeBefore};
    }

    Files release() const { return testing::filesBelow(folder_); }
    const Files &whole() const { return whole_; }
    const fs::path &folder() const { return folder_; }

private:
    void prepare(const AccessCell &cell, FolderState state, const std::optional<DamagedFile> &damaged) {
        setOwnerBelow(root_, 0);
        const fs::path aside = folder_.parent_path() / ("." + folder_.filename().string() + ".set-aside");
        for (const auto &leftover : {folder_, aside, lockFile_})
            fs::remove_all(leftover);
        fs::copy(kept_ / "whole", folder_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        leave(state, aside, damaged);
        placeLockFile(cell);
        if (cell.access == StoreAccess::storeRootNotWritableFolderOwn)
            setOwnerBelow(folder_, kOtherUser);
        if (cell.access == StoreAccess::lockFileOfAnotherUser ||
            cell.access == StoreAccess::lockFileOfAnotherUserUnreadable) {
            setOwnerBelow(root_, kOtherUser);
            if (::lchown(lockFile_.c_str(), 0, 0) != 0)
                throw std::runtime_error("cannot give the lock file to root");
        }
        if (cell.access == StoreAccess::lockFileOfAnotherUserUnreadable)
            fs::permissions(lockFile_, fs::perms::owner_read | fs::perms::owner_write);
    }

    // The folder, whole, made into `state`. A replaced release differs from the whole one by a file of
    // its own, so that what settling puts in place shows which release it is.
    void leave(FolderState state, const fs::path &aside, const std::optional<DamagedFile> &damaged) {
        const auto copyWhole = [this](const fs::path &to) {
            fs::copy(kept_ / "whole", to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        };
        const std::string oldFile = "only-in-the-old-release.bin";
        switch (state) {
        case FolderState::complete:
            break;
        case FolderState::fileMissing:
            removeOneRequiredEntry();
            break;
        case FolderState::setAside:
            fs::rename(folder_, aside);
            fs::create_directories(folder_);
            break;
        case FolderState::placedByHandWithoutMarker:
            for (const auto &marker : kMarkers)
                fs::remove(folder_ / marker);
            break;
        case FolderState::finishedSwap:
            copyWhole(folder_ / ".previous-release");
            testing::writeFile(folder_ / ".previous-release" / oldFile, "old");
            break;
        case FolderState::stagedRelease:
            copyWhole(folder_ / ".installing-release");
            testing::writeFile(folder_ / oldFile, "old");
            break;
        case FolderState::halfReplaced:
            copyWhole(folder_ / ".installing-release");
            testing::writeFile(folder_ / ".outgoing-release" / oldFile, "old");
            break;
        case FolderState::leftoversOfItsOwn:
            entry_.leaveLeftovers(folder_);
            break;
        case FolderState::fileDamaged:
            testing::writeFile(folder_ / damaged->file->path, damaged->damage->applied(whole_.at(damaged->file->path)));
            break;
        }
    }

    void placeLockFile(const AccessCell &cell) {
        switch (cell.access) {
        case StoreAccess::storeRootNotWritable:
        case StoreAccess::storeRootNotWritableFolderOwn:
        case StoreAccess::lockFileMissing:
            break;
        case StoreAccess::lockFileADirectory:
            fs::create_directory(lockFile_);
            break;
        case StoreAccess::lockFileALink: {
            const fs::path target = root_ / "a-file-to-lock";
            std::ofstream(target, std::ios::app).close();
            fs::create_symlink(target.filename(), lockFile_);
            break;
        }
        default:
            std::ofstream(lockFile_, std::ios::app).close();
        }
    }

    // The first of the catalogue's required entries that the release holds (else the entry that holds its
    // largest file, a model's weights): the store sees its absence before loading.
    void removeOneRequiredEntry() {
        for (const auto &name : ModelNames::getRequiredModelNames(entry_.repo))
            if (fs::exists(folder_ / name)) {
                fs::remove_all(folder_ / name);
                return;
            }
        std::string largest;
        for (const auto &[path, content] : whole_)
            if (largest.empty() || content.size() > whole_.at(largest).size())
                largest = path;
        fs::remove_all(folder_ / *fs::path(largest).begin());
    }

    const StoreEntryPoint &entry_;
    StandInHub hub_;
    std::shared_ptr<void> ownHub_;
    testing::TemporaryDirectory kept_;
    testing::TemporaryDirectory messages_;
    fs::path root_;
    fs::path folder_;
    fs::path lockFile_;
    Files whole_;
};

// A cell's outcome against the rule: a whole folder (complete, placed by hand without its marker, beside
// the old release of a finished swap, or beside what a killed write of the engine's own left) loads
// wherever it is, and where the store cannot be written it is read as it is, the store untouched; a folder
// that needs writing loads where the store can be written (from the hub, or by settling what the killed
// run left), and fails elsewhere naming the folder (or the damaged file) and (when it got as far as
// writing) the cause, every file kept. A lock file that is no file to lock fails every load that takes it.
void checkOutcome(EntryPointStore &store, const AccessCell &cell, FolderState state, HubState hub,
                  const StoreEntryPoint &entry, const std::optional<DamagedFile> &damaged = std::nullopt) {
    const auto outcome = store.run(cell, state, hub, damaged);
    const bool whole = state != FolderState::fileMissing && state != FolderState::fileDamaged && !needsSettling(state);
    // A loader that takes no lock writes a folder of its own whether the lock file can be made or not, but
    // for a download through the hub client; so does a repair of a damaged file, where it takes no lock.
    const bool writesUnderLock =
        state == FolderState::fileDamaged
            ? entry.repairsUnderTheLock
            : entry.locksItsFolder || (state == FolderState::fileMissing && entry.downloadsUnderTheLock);
    const bool readUnlocked = whole && state != FolderState::leftoversOfItsOwn && entry.readsAWholeFolderUnlocked;
    const bool takesTheLock = writesUnderLock && !readUnlocked;
    const bool settlesUnderLock = state == FolderState::leftoversOfItsOwn && entry.leftoversWaitForTheLock;
    const bool canWrite = writesUnderLock || settlesUnderLock ? cell.canWrite : cell.canWriteUnlocked;
    const bool lockRefused = takesTheLock && cell.lockFault;
    const bool mustLoad = !lockRefused && (whole || (canWrite && (needsSettling(state) || hub == HubState::up)));
    // Only a missing file sends a load to the hub, and only then may it say that a download failed.
    if (state != FolderState::fileMissing) {
        EXPECT_EQ(outcome.message.find("Failed to download"), std::string::npos)
            << "a load that says a download failed: " << outcome.message;
        EXPECT_EQ(outcome.warnings.find("Failed to download"), std::string::npos)
            << "a load that warns that a download failed: " << outcome.warnings;
    }
    if (mustLoad) {
        EXPECT_EQ(outcome.end, ChildEnd::succeeded) << outcome.message;
    } else {
        EXPECT_EQ(outcome.end, ChildEnd::failed) << "reported as loaded";
        // A failed load under the store's lock leaves the store as it was, also a folder the process could
        // write but not lock; so does a failed repair of a damaged file, whole files and all.
        if (writesUnderLock || state == FolderState::fileDamaged) {
            EXPECT_TRUE(outcome.treeUntouched) << "the failed load wrote the store: " << outcome.message;
        }
        // A lock file that is no file to lock fails before any file is checked.
        const std::string named = state == FolderState::fileDamaged && !lockRefused
                                      ? fs::path(damaged->file->path).filename().string()
                                      : store.folder().filename().string();
        if (entry.failuresNameTheFolder || state != FolderState::fileMissing) {
            EXPECT_NE(outcome.message.find(named), std::string::npos)
                << "does not name " << named << ": " << outcome.message;
        }
        // A damaged file that cannot be fetched again fails as its load did, saying what is wrong with it.
        const bool writeWasTried = needsSettling(state) || (hub == HubState::up && state != FolderState::fileDamaged);
        if (lockRefused) {
            EXPECT_NE(outcome.message.find(cell.lockFault), std::string::npos) << "says no cause: " << outcome.message;
        } else if (writeWasTried && !cell.causes.empty()) {
            bool saysWhy = false;
            for (const auto &cause : cell.causes)
                saysWhy = saysWhy || outcome.message.find(cause) != std::string::npos;
            EXPECT_TRUE(saysWhy) << "says no cause: " << outcome.message;
        }
        // Leftovers it cannot settle, and a lock it cannot take, are a failure to load the folder (a download
        // through the hub client takes it as the download it is).
        if ((lockRefused && entry.locksItsFolder) || needsSettling(state)) {
            EXPECT_NE(outcome.message.find("Failed to load " + store.folder().string()), std::string::npos)
                << "does not say that loading the folder failed: " << outcome.message;
        }
    }
    if (outcome.end != ChildEnd::succeeded)
        return;
    // Where the store cannot be written the folder is read as it is; where it can, the whole release is in
    // place afterwards (settled, its marker written or the hub's files fetched), unless the hub could not
    // be asked about a folder placed by hand.
    const bool readAsPlaced = !canWrite || (state == FolderState::placedByHandWithoutMarker && hub != HubState::up);
    if (!canWrite) {
        EXPECT_TRUE(outcome.treeUntouched) << "loaded, but wrote a store it cannot write";
        // What it would have set aside or removed waits for a run that can write, without a word.
        for (const char *unsaid : {"Cannot set aside", "Cannot remove"}) {
            EXPECT_EQ(outcome.warnings.find(unsaid), std::string::npos) << "warns: " << outcome.warnings;
        }
    } else if (readAsPlaced) {
        EXPECT_TRUE(store.release() == outcome.before) << "loaded, but the folder holds other than was placed";
    } else {
        EXPECT_TRUE(store.release() == store.whole()) << "loaded, but the folder holds no whole release";
    }
    // A folder loaded without its marker is loaded unchecked, and says so.
    if (state == FolderState::placedByHandWithoutMarker && readAsPlaced) {
        EXPECT_FALSE(outcome.warnings.empty()) << "loaded unchecked without a warning";
    }
}

// The quick sample: every store with a complete folder and the hub up; every folder state with the hub
// up where the store can be written, on a read-only file system and beside a lock file that cannot be
// opened; every hub state for a complete folder and one placed by hand on a read-only file system; a
// damaged file also in another user's store beside its owner's lock file, and with the hub gone.
bool inQuickSample(const AccessCell &cell, FolderState state, HubState hub) {
    const bool readOnly = cell.access == StoreAccess::readOnlyFileSystem;
    const bool writable = cell.access == StoreAccess::writable;
    const bool ownersLockFile = cell.access == StoreAccess::storeRootNotWritableLockFileMade;
    if (state == FolderState::fileDamaged &&
        ((hub == HubState::gone && writable) || (hub == HubState::up && ownersLockFile)))
        return true;
    if (hub != HubState::up)
        return readOnly && (state == FolderState::complete || state == FolderState::placedByHandWithoutMarker);
    return state == FolderState::complete || readOnly || writable ||
           cell.access == StoreAccess::lockFileOfAnotherUserUnreadable;
}

// Whether the store's lock file opens in the cell: a damaged file is then checked under the lock, which
// asks whether it can be replaced.
bool lockFileOpens(const AccessCell &cell) {
    return cell.access == StoreAccess::writable || cell.access == StoreAccess::readOnlyFileSystem ||
           cell.access == StoreAccess::lockFileOfAnotherUser ||
           cell.access == StoreAccess::storeRootNotWritableLockFileMade;
}

// The entry point's checked files damaged: in the sweep, where the lock file opens and the hub is up, each
// in every way its check sees, elsewhere each in the first; in the quick sample, the first file only, cut
// short.
std::vector<DamagedFile> damagedFiles(const StoreEntryPoint &entry, const AccessCell &cell, HubState hub,
                                      bool everyCell) {
    const bool everyWay = everyCell && hub == HubState::up && lockFileOpens(cell);
    std::vector<DamagedFile> found;
    for (const auto &file : entry.checkedFiles)
        for (const auto &damage : testing::fileDamages()) {
            if (file.onlyEmptinessChecked && !damage.emptiesIt)
                continue;
            found.push_back({&file, &damage});
            if (!everyWay)
                break;
        }
    if (!everyCell && found.size() > 1)
        found.erase(found.begin() + 1, found.end());
    return found;
}

void sweep(const std::vector<std::string> &rows, bool everyCell) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for mount namespaces and other users";
    for (const auto &entry : testing::storeEntryPoints()) {
        if (!rows.empty() && std::find(rows.begin(), rows.end(), entry.row) == rows.end())
            continue;
        SCOPED_TRACE(entry.row);
        EntryPointStore store(entry);
        for (const auto &cell : kAccessCells)
            for (const auto &[folderName, state] : kFolderStates)
                for (const auto &[hubName, hub] : kHubStates) {
                    // A lock file that is no file to lock fails the load before anything asks the hub, and a
                    // killed swap is settled (or refused) before it; the set-aside release stands for what a
                    // killed run left in every hub state.
                    const bool hubUnasked =
                        cell.lockFault || state == FolderState::stagedRelease || state == FolderState::halfReplaced;
                    if (!store.holds(state) || (hubUnasked && hub != HubState::up))
                        continue;
                    if (!everyCell && !inQuickSample(cell, state, hub))
                        continue;
                    SCOPED_TRACE(std::string(cell.name) + ", " + folderName + ", " + hubName);
                    if (state != FolderState::fileDamaged) {
                        checkOutcome(store, cell, state, hub, entry);
                        continue;
                    }
                    for (const auto &damaged : damagedFiles(entry, cell, hub, everyCell)) {
                        SCOPED_TRACE(damaged.file->path + " " + damaged.damage->name);
                        checkOutcome(store, cell, state, hub, entry, damaged);
                    }
                }
    }
}

// The loaders of the hub client (voice activity, and the offline diarizer with its pinned revision, as the
// listener prepares it), of the engines that lock the folder themselves, of Kokoro's Japanese dictionary and
// v3 assets, and of Chatterbox (which reads its folder without the lock).
TEST(StoreAccess, AWholeFolderLoadsWhereverItIsAndOneThatNeedsWritingFailsNamingTheFolderAndTheCause) {
    sweep({"vad", "senseVoiceSmall", "parakeetV3", "diarizer", "chatterbox", "kokoroAneJa", "kokoroAne"}, false);
}

TEST(StoreAccess, EveryEntryPointInEveryCell) {
    sweep({}, true);
}

} // namespace
} // namespace store_access_test
} // namespace sonvale
