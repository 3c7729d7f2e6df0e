#pragma once

#include "platform/core/CancellationToken.hpp"

#include <filesystem>
#include <functional>

namespace sonvale {

class ReleaseIdentity;

// An exclusive advisory lock (flock) on a file beside a repository folder of the model store, held for
// the object's lifetime. Downloads, loads and replacements of one folder take it so that two processes
// (or two threads) never interleave writes into one partial file, wipe a folder the other is using, or
// replace one release twice at once. The lock file itself stays; the kernel releases the lock when the
// holder ends, also when it is killed.
//
// A thread that holds a folder's lock may take it again (a replacement that downloads through the hub
// client, which locks the folder too); only the outermost hold locks and unlocks the file.
//
// Whoever takes the lock first after a holder was killed settles what that holder left half done: a
// release it had set aside comes back unless the new one was whole, and a swap it had begun is finished
// or undone (FolderSetAside::recover, StagedRelease::recover). So the folder holds a whole release
// whenever its lock is free.
//
// Loading a whole folder writes nothing, so the lock asks for no more than reading: a lock file the
// process cannot write (another user's, or on a read-only file system) is locked through a read-only
// descriptor, and where the lock file is missing and cannot be made, or may not be opened at all
// (another user's, readable by its owner only), the folder is held without the lock as long as nothing
// a killed run left needs settling. Work that writes the folder calls requireLocked() first. The lock's
// owner may replace the release while such a folder is read, so reads go through readWhole(), which
// reads it again when the release changed under it.
class ModelStoreLock {
public:
    // What the holder does with the folder; a failure to take the lock says which.
    enum class Purpose { download, load };

    // Waits until the lock is free, logging once (as a warning) that another process works on the
    // folder; throws platform::CancellationError when cancelled first. Throws DownloadError
    // (downloadFailed, naming the folder, with the file-system failure underneath; its message says
    // "Failed to load" for a load) when the store folder cannot be made, the lock file is unusable, or
    // what a killed holder left cannot be settled.
    explicit ModelStoreLock(const std::filesystem::path &folder, const platform::CancellationToken &cancellation = {},
                            Purpose purpose = Purpose::download);
    ~ModelStoreLock();
    ModelStoreLock(const ModelStoreLock &) = delete;
    ModelStoreLock &operator=(const ModelStoreLock &) = delete;

    // False when the folder is held without the lock, its lock file being impossible to make or open.
    bool isLocked() const;
    // For work that writes the folder (a download, a repair): throws DownloadError (downloadFailed,
    // naming the folder and why its lock file could not be made) when the folder is held without the lock.
    void requireLocked() const;
    // The same, saying it as the holder's work: a load held without the lock fails "Failed to load".
    void requireLocked(Purpose purpose) const;

    // Runs `read`, the work that judges and reads the folder. Under the lock it runs once. A folder held
    // without the lock may be replaced by the lock's owner while it is read, so that `read` saw files of
    // two releases: the release's identity (ReleaseIdentity) is taken before and after, and `read` runs
    // again while it changed (its failure then counts for nothing), three times in all; a read of the
    // folder inside `read` is part of it and runs once. What the owner downloads beside the release (its
    // unfinished files, files that come) does not change it. Throws DownloadError (loadFailed, naming the
    // folder and the lock file it could not use) when the release changed every time, or was being
    // replaced; (loadFailed, naming the folder, "Cannot list the model folder") when it may not be listed.
    void readWhole(const std::function<void()> &read) const;

    // "<folder>.lock", next to the folder.
    static std::filesystem::path lockFile(const std::filesystem::path &folder);

private:
    // One read of the folder held without the lock: false when its release changed meanwhile (a failure of
    // `read` then counts for nothing) or was being replaced; a failure of a read of one release is thrown.
    bool readOnce(const std::filesystem::path &place, const std::function<void()> &read) const;
    // The release's identity; DownloadError (loadFailed, naming the folder) when the folder cannot be listed.
    ReleaseIdentity identityOf(const std::filesystem::path &place) const;
    void acquire(const platform::CancellationToken &cancellation);
    void settleLeftovers();
    void release() noexcept;

    std::filesystem::path folder_;
    std::filesystem::path file_;
};

} // namespace sonvale
