#pragma once

#include "platform/core/CancellationToken.hpp"

#include <filesystem>

namespace sonvale {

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
class ModelStoreLock {
public:
    // Waits until the lock is free; throws platform::CancellationError when cancelled first and
    // DownloadError (downloadFailed, naming the folder, with the file-system failure underneath) when the
    // lock file cannot be made or opened or what a killed holder left cannot be settled.
    explicit ModelStoreLock(const std::filesystem::path &folder, const platform::CancellationToken &cancellation = {});
    ~ModelStoreLock();
    ModelStoreLock(const ModelStoreLock &) = delete;
    ModelStoreLock &operator=(const ModelStoreLock &) = delete;

    // "<folder>.lock", next to the folder.
    static std::filesystem::path lockFile(const std::filesystem::path &folder);

private:
    void acquire(const platform::CancellationToken &cancellation);
    void release() noexcept;

    std::filesystem::path file_;
};

} // namespace sonvale
