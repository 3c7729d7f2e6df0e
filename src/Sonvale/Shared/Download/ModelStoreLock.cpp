#include "Sonvale/Shared/Download/ModelStoreLock.hpp"

#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/FolderSetAside.hpp"
#include "Sonvale/Shared/Download/StagedRelease.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace sonvale {

namespace fs = std::filesystem;

namespace {

// Polling keeps the wait cancellable; a holder downloads for seconds to minutes, so the delay is noise.
constexpr auto kRetryInterval = std::chrono::milliseconds(50);

[[noreturn]] void throwLockError(const fs::path &file, int error) {
    throw fs::filesystem_error("Cannot lock the model folder", file, std::error_code(error, std::generic_category()));
}

// The store locks this process holds, by lock file: which thread holds each, how many times over, and
// the descriptor whose open file carries the lock.
struct HeldStoreLock {
    std::thread::id holder;
    int depth = 0;
    int descriptor = -1;
};
std::mutex heldStoreLocksMutex;
std::map<fs::path, HeldStoreLock> heldStoreLocks;

// True when this thread holds the lock already (it is then taken once more).
bool takeAgainIfHeld(const fs::path &file) {
    const std::lock_guard guard(heldStoreLocksMutex);
    const auto held = heldStoreLocks.find(file);
    if (held == heldStoreLocks.end() || held->second.holder != std::this_thread::get_id())
        return false;
    ++held->second.depth;
    return true;
}

// Another thread of this process opens the file anew: flock then keeps the two apart as it keeps two
// processes apart.
int lockedDescriptor(const fs::path &file, const platform::CancellationToken &cancellation) {
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0)
        throwLockError(file, errno);
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        if (failure != EWOULDBLOCK && failure != EINTR) {
            ::close(descriptor);
            throwLockError(file, failure);
        }
        if (cancellation.isCancelled()) {
            ::close(descriptor);
            cancellation.throwIfCancelled();
        }
        std::this_thread::sleep_for(kRetryInterval);
    }
    return descriptor;
}

} // namespace

fs::path ModelStoreLock::lockFile(const fs::path &folder) {
    const fs::path plain = folder.lexically_normal();
    const fs::path named = plain.has_filename() ? plain : plain.parent_path();
    return named.parent_path() / (named.filename().string() + ".lock");
}

ModelStoreLock::ModelStoreLock(const fs::path &folder, const platform::CancellationToken &cancellation)
    : file_(lockFile(folder)) {
    if (takeAgainIfHeld(file_))
        return;
    // A store that cannot take the lock file (a store root that cannot be written, a full disk) or whose
    // leftovers cannot be settled fails as the store does, naming the folder; the file-system error says
    // which file and why.
    try {
        acquire(cancellation);
    } catch (const std::system_error &) {
        throw DownloadError::downloadFailed(folder.string(), std::current_exception());
    }
}

void ModelStoreLock::acquire(const platform::CancellationToken &cancellation) {
    std::error_code error;
    fs::create_directories(file_.parent_path(), error);
    if (error)
        throw fs::filesystem_error("Cannot create the model store", file_.parent_path(), error);
    const int descriptor = lockedDescriptor(file_, cancellation);
    {
        const std::lock_guard guard(heldStoreLocksMutex);
        heldStoreLocks[file_] = {std::this_thread::get_id(), 1, descriptor};
    }
    // Without an object to destroy, a failure here would keep the lock for good.
    try {
        const fs::path place = file_.parent_path() / file_.stem();
        FolderSetAside::recover(place);
        StagedRelease::recover(place);
    } catch (...) {
        release();
        throw;
    }
}

void ModelStoreLock::release() noexcept {
    const std::lock_guard guard(heldStoreLocksMutex);
    const auto held = heldStoreLocks.find(file_);
    if (held == heldStoreLocks.end() || --held->second.depth > 0)
        return;
    // Closing the only descriptor of this open file releases the lock.
    ::close(held->second.descriptor);
    heldStoreLocks.erase(held);
}

ModelStoreLock::~ModelStoreLock() {
    release();
}

} // namespace sonvale
