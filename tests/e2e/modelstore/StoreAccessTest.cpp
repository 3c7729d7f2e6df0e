#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "e2e/modelstore/StoreEntryPoints.hpp"
#include "e2e/support/ModelRepositoryFixtures.hpp"
#include "e2e/support/StandInHub.hpp"
#include "e2e/support/StoreChildRun.hpp"
#include "support/ModelStorePage.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace sonvale {
namespace store_access_test {
namespace {

namespace fs = std::filesystem;
using testing::ChildEnd;
using testing::StandInHub;
using testing::StoreEntryPoint;

const fs::path kStorePage = fs::path(SONVALE_SOURCE_DIR) / "docs" / "foundations.md";

// The user a child process becomes where the store must belong to someone else ("nobody").
constexpr uid_t kOtherUser = 65534;

// What the process may do with the store.
enum class StoreAccess {
    writable,
    // A read-only mount, the folder's lock file made earlier.
    readOnlyFileSystem,
    // Another user's store, its lock file missing: nothing can be made beside the folder.
    storeRootNotWritable,
    // As above, but the folder is the process's own: it could be written, though not under the lock.
    storeRootNotWritableFolderOwn,
    // The process's own store, the lock file another user's (left by a run as root).
    lockFileOfAnotherUser,
    // A read-only mount without the lock file.
    lockFileMissing,
};

enum class FolderState { complete, fileMissing, killedRunLeftovers, leftoversOfItsOwn, fileDamaged };
enum class HubState { up, gone, offline };

struct AccessCell {
    const char *name;
    StoreAccess access;
    // Whether the process can write the folder (download into it, settle what a killed run left).
    bool canWrite;
    // The causes a failure to write names.
    std::vector<std::string> causes;
};

const std::vector<AccessCell> kAccessCells{
    {"writable store", StoreAccess::writable, true, {}},
    {"read-only file system", StoreAccess::readOnlyFileSystem, false, {"Read-only file system"}},
    {"store root not writable", StoreAccess::storeRootNotWritable, false, {"Permission denied"}},
    {"store root not writable, folder own", StoreAccess::storeRootNotWritableFolderOwn, false, {"Permission denied"}},
    {"lock file of another user", StoreAccess::lockFileOfAnotherUser, true, {}},
    {"lock file missing, read-only", StoreAccess::lockFileMissing, false, {"Read-only file system"}},
};
const std::vector<std::pair<const char *, FolderState>> kFolderStates{
    {"complete folder", FolderState::complete},
    {"a file missing", FolderState::fileMissing},
    {"leftovers of a killed run", FolderState::killedRunLeftovers},
    {"what a killed write of its own left", FolderState::leftoversOfItsOwn},
    {"a file damaged", FolderState::fileDamaged}};
const std::vector<std::pair<const char *, HubState>> kHubStates{
    {"hub up", HubState::up}, {"hub gone", HubState::gone}, {"offline mode", HubState::offline}};

void setOwnerBelow(const fs::path &root, uid_t owner) {
    if (::lchown(root.c_str(), owner, owner) != 0)
        throw std::runtime_error("cannot hand " + root.string() + " over");
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (::lchown(entry.path().c_str(), owner, owner) != 0)
            throw std::runtime_error("cannot hand " + entry.path().string() + " over");
}

// Every folder from `root` up to the temporary folder may be entered by another user.
void openToOthers(const fs::path &root) {
    const fs::path top = fs::temp_directory_path();
    for (fs::path folder = root; folder != top && folder.has_relative_path(); folder = folder.parent_path())
        fs::permissions(folder,
                        fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
}

void becomeOtherUser() {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
        throw std::runtime_error("cannot become another user");
}

// In a mount namespace of the child's own, so that nothing outside the child sees the mount.
void mountReadOnly(const fs::path &root) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(root.c_str(), root.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        throw std::runtime_error("cannot mount " + root.string() + " read-only");
}

// The child's side of a cell, before the load.
void enterCell(const AccessCell &cell, HubState hub, const fs::path &root) {
    if (hub == HubState::gone)
        ModelRegistry::setBaseURL("http://127.0.0.1:9");
    ModelHub::setOfflineMode(hub == HubState::offline);
    RetryPolicy::replaceSleeper([](auto, const auto &) {});
    if (cell.access == StoreAccess::readOnlyFileSystem || cell.access == StoreAccess::lockFileMissing)
        mountReadOnly(root);
    if (cell.access == StoreAccess::storeRootNotWritable || cell.access == StoreAccess::storeRootNotWritableFolderOwn ||
        cell.access == StoreAccess::lockFileOfAnotherUser)
        becomeOtherUser();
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

    struct Outcome {
        ChildEnd end;
        std::string message;
        // Whether the folder holds afterwards what it held before the load.
        bool folderUntouched;
    };

    Outcome run(const AccessCell &cell, FolderState state, HubState hub) {
        prepare(cell, state);
        const auto before = release();
        const fs::path messageFile = messages_ / "failure.txt";
        fs::remove(messageFile);
        const fs::path root = root_;
        const auto &load = entry_.load;
        const ChildEnd end = testing::runInChild([&] {
            std::ofstream message(messageFile);
            try {
                enterCell(cell, hub, root);
                load();
            } catch (const std::exception &failure) {
                message << failure.what();
                throw;
            }
        });
        std::ifstream written(messageFile);
        return {end, std::string(std::istreambuf_iterator<char>(written), {}), release() == before};
    }

    std::map<std::string, std::string> release() const { return testing::filesBelow(folder_); }
    const std::map<std::string, std::string> &whole() const { return whole_; }
    const fs::path &folder() const { return folder_; }

private:
    void prepare(const AccessCell &cell, FolderState state) {
        setOwnerBelow(root_, 0);
        const fs::path aside = folder_.parent_path() / ("." + folder_.filename().string() + ".set-aside");
        for (const auto &leftover : {folder_, aside})
            fs::remove_all(leftover);
        fs::copy(kept_ / "whole", folder_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        if (state == FolderState::fileMissing)
            removeOneRequiredEntry();
        if (state == FolderState::leftoversOfItsOwn)
            entry_.leaveLeftovers(folder_);
        if (state == FolderState::fileDamaged)
            entry_.damage(folder_);
        if (state == FolderState::killedRunLeftovers) {
            // Killed while downloading the folder again: the whole release waits aside, a new one had begun.
            fs::rename(folder_, aside);
            fs::create_directories(folder_);
        }
        std::ofstream(lockFile_, std::ios::app).close();
        if (cell.access == StoreAccess::storeRootNotWritable ||
            cell.access == StoreAccess::storeRootNotWritableFolderOwn || cell.access == StoreAccess::lockFileMissing)
            fs::remove(lockFile_);
        if (cell.access == StoreAccess::storeRootNotWritableFolderOwn)
            setOwnerBelow(folder_, kOtherUser);
        if (cell.access == StoreAccess::lockFileOfAnotherUser) {
            setOwnerBelow(root_, kOtherUser);
            if (::lchown(lockFile_.c_str(), 0, 0) != 0)
                throw std::runtime_error("cannot give the lock file to root");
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
    std::map<std::string, std::string> whole_;
};

// A cell's outcome against the rule: a complete folder loads wherever it is, also beside what a killed
// write of the engine's own left; a folder that needs writing loads where the store can be written (from
// the hub, or by settling what the killed run left), and fails elsewhere naming the folder (or the damaged
// file) and (when it got as far as writing) the cause; what loads is the whole release, or the folder as it
// was where it could not be settled.
void checkOutcome(EntryPointStore &store, const AccessCell &cell, FolderState state, HubState hub,
                  const StoreEntryPoint &entry) {
    const auto outcome = store.run(cell, state, hub);
    // A loader that takes no lock writes a folder of its own whether the lock file can be made or not, but
    // for a download through the hub client; so does a repair of a damaged file.
    const bool writesUnderLock =
        state != FolderState::fileDamaged &&
        (entry.locksItsFolder || (state == FolderState::fileMissing && entry.downloadsUnderTheLock));
    const bool canWrite =
        cell.canWrite || (!writesUnderLock && cell.access == StoreAccess::storeRootNotWritableFolderOwn);
    const bool mustLoad = state == FolderState::complete || state == FolderState::leftoversOfItsOwn ||
                          (canWrite && (state == FolderState::killedRunLeftovers || hub == HubState::up));
    if (mustLoad) {
        EXPECT_EQ(outcome.end, ChildEnd::succeeded) << outcome.message;
    } else {
        EXPECT_EQ(outcome.end, ChildEnd::failed) << "reported as loaded";
        // A failed load under the store's lock leaves the folder as it was, also a folder the process could
        // write but not lock; so does a failed repair of a damaged file, whole files and all.
        if (writesUnderLock || state == FolderState::fileDamaged) {
            EXPECT_TRUE(outcome.folderUntouched) << "the failed load wrote the folder: " << outcome.message;
        }
        const std::string named =
            state == FolderState::fileDamaged ? entry.damagedFile : store.folder().filename().string();
        if (entry.failuresNameTheFolder || state != FolderState::fileMissing) {
            EXPECT_NE(outcome.message.find(named), std::string::npos)
                << "does not name " << named << ": " << outcome.message;
        }
        // A damaged file that cannot be fetched again fails as its load did, saying what is wrong with it.
        const bool writeWasTried =
            state == FolderState::killedRunLeftovers || (hub == HubState::up && state != FolderState::fileDamaged);
        if (writeWasTried && !cell.causes.empty()) {
            bool saysWhy = false;
            for (const auto &cause : cell.causes)
                saysWhy = saysWhy || outcome.message.find(cause) != std::string::npos;
            EXPECT_TRUE(saysWhy) << "says no cause: " << outcome.message;
        }
        // Every entry point loads: only a missing file sends it to the hub, and only then may it say that a
        // download failed. Leftovers it cannot settle are a failure to load the folder.
        if (state != FolderState::fileMissing) {
            EXPECT_EQ(outcome.message.find("Failed to download"), std::string::npos)
                << "a load that says a download failed: " << outcome.message;
        }
        if (state == FolderState::killedRunLeftovers) {
            EXPECT_NE(outcome.message.find("Failed to load " + store.folder().string()), std::string::npos)
                << "does not say that loading the folder failed: " << outcome.message;
        }
    }
    if (outcome.end == ChildEnd::succeeded) {
        // What the engine's own killed write left waits for a run that may write the store.
        if (state == FolderState::leftoversOfItsOwn && !canWrite) {
            EXPECT_TRUE(outcome.folderUntouched) << "loaded, but the folder changed";
        } else {
            EXPECT_TRUE(store.release() == store.whole()) << "loaded, but the folder holds no whole release";
        }
    }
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
                    if ((state == FolderState::killedRunLeftovers && !entry.locksItsFolder) ||
                        (state == FolderState::leftoversOfItsOwn && !entry.leaveLeftovers) ||
                        (state == FolderState::fileDamaged && !entry.damage))
                        continue;
                    // The quick sample: every store and folder state with the hub up, every hub state on a
                    // read-only file system.
                    if (!everyCell && hub != HubState::up && cell.access != StoreAccess::readOnlyFileSystem)
                        continue;
                    SCOPED_TRACE(std::string(cell.name) + ", " + folderName + ", " + hubName);
                    checkOutcome(store, cell, state, hub, entry);
                }
    }
}

// The loaders of the hub client (voice activity), of the engines that lock the folder themselves, of
// Kokoro's Japanese dictionary and v3 assets, and of Chatterbox (which takes no lock).
TEST(StoreAccess, AWholeFolderLoadsWhereverItIsAndOneThatNeedsWritingFailsNamingTheFolderAndTheCause) {
    sweep({"vad", "senseVoiceSmall", "parakeetV3", "chatterbox", "kokoroAneJa", "kokoroAne"}, false);
}

TEST(StoreAccess, EveryEntryPointInEveryCell) {
    sweep({}, true);
}

} // namespace
} // namespace store_access_test
} // namespace sonvale
