#pragma once

#include "platform/core/CancellationToken.hpp"

#include <filesystem>

namespace sonvale {

// An exclusive advisory lock (flock) on a file beside a repository folder of the model store, held for
// the object's lifetime. Downloads and loads of one folder take it so that two processes (or two
// threads) never interleave writes into one partial file or wipe a folder the other is using. The lock
// file itself stays; the kernel releases the lock when the holder ends, also when it crashes.
class ModelStoreLock {
public:
    // Waits until the lock is free; throws platform::CancellationError when cancelled first and
    // std::filesystem::filesystem_error when the lock file cannot be opened.
    explicit ModelStoreLock(const std::filesystem::path &folder, const platform::CancellationToken &cancellation = {});
    ~ModelStoreLock();
    ModelStoreLock(const ModelStoreLock &) = delete;
    ModelStoreLock &operator=(const ModelStoreLock &) = delete;

    // "<folder>.lock", next to the folder.
    static std::filesystem::path lockFile(const std::filesystem::path &folder);

private:
    int descriptor_ = -1;
};

} // namespace sonvale
