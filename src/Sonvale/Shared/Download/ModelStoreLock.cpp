#include "Sonvale/Shared/Download/ModelStoreLock.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/FolderSetAside.hpp"
#include "Sonvale/Shared/Download/ReleaseIdentity.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "Sonvale/Shared/Download/StagedRelease.hpp"

#include <cerrno>
#include <chrono>
#include <exception>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/file.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace sonvale {

namespace fs = std::filesystem;

namespace {

// Polling keeps the wait cancellable; a holder downloads for seconds to minutes, so the delay is noise.
constexpr auto kStoreLockRetryInterval = std::chrono::milliseconds(50);

// How many times a folder held without the lock is read before a release that keeps changing fails.
constexpr int kUnlockedReadAttempts = 3;

const AppLogger &storeLockLogger() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

[[noreturn]] void throwLockError(const fs::path &file, std::error_code cause) {
    throw fs::filesystem_error("Cannot lock the model folder", file, cause);
}

std::error_code lockFailureCode(int error) {
    return {error, std::generic_category()};
}

// The store locks this process holds, by lock file: which thread holds each, how many times over, and
// the descriptor whose open file carries the lock (-1 for a folder held without the lock, its file
// impossible to make or open for `unlockedCause`), and whether a read of the whole folder is under way
// (a read inside it is part of it).
struct HeldStoreLock {
    std::thread::id holder;
    int depth = 0;
    int descriptor = -1;
    std::error_code unlockedCause;
    bool readingWhole = false;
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

// This thread's hold of the lock file, if any.
std::optional<HeldStoreLock> heldByThisThread(const fs::path &file) {
    const std::lock_guard guard(heldStoreLocksMutex);
    const auto held = heldStoreLocks.find(file);
    if (held == heldStoreLocks.end() || held->second.holder != std::this_thread::get_id())
        return std::nullopt;
    return held->second;
}

bool heldByAnotherThread(const fs::path &file) {
    const std::lock_guard guard(heldStoreLocksMutex);
    const auto held = heldStoreLocks.find(file);
    return held != heldStoreLocks.end() && held->second.holder != std::this_thread::get_id();
}

// Marks a read of the whole folder whose lock file is `file` as under way while it lives.
class ReadingWhole {
public:
    explicit ReadingWhole(fs::path file) : file_(std::move(file)) { mark(true); }
    ~ReadingWhole() { mark(false); }
    ReadingWhole(const ReadingWhole &) = delete;
    ReadingWhole &operator=(const ReadingWhole &) = delete;

private:
    void mark(bool reading) const {
        const std::lock_guard guard(heldStoreLocksMutex);
        const auto held = heldStoreLocks.find(file_);
        if (held != heldStoreLocks.end())
            held->second.readingWhole = reading;
    }

    fs::path file_;
};

// The failure of a read of `folder`, held without the lock for `unlockedCause`, whose release kept changing.
[[noreturn]] void throwReleaseChanged(const fs::path &folder, const fs::path &file, std::error_code unlockedCause) {
    try {
        throw fs::filesystem_error("Another program replaced the release while it was read without the folder's lock",
                                   file, unlockedCause);
    } catch (const std::system_error &) {
        throw DownloadError::loadFailed(folder.string(), std::current_exception());
    }
}

// Said once per wait, at a level that reaches standard error: a load behind another process's download
// may wait for minutes.
void logStoreLockWait(const fs::path &folder, const fs::path &file) {
    const char *who = heldByAnotherThread(file) ? "Another task of this process" : "Another process";
    storeLockLogger().warning(std::string(who) + " is working on " + folder.string() + "; waiting for it to finish");
}

bool isRefusedAccess(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

// Opens the lock file for locking. Writing is not needed to lock: a file that the process may not write
// (another user's, a read-only file system) is opened for reading. A descriptor of -1 comes with why the
// process cannot use the file: it does not exist and cannot be created, or it may not be opened at all
// (another user's, readable by its owner only). Other failures (a directory or a link in its place) are
// thrown.
std::pair<int, std::error_code> openedLockFile(const fs::path &file) {
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor >= 0)
        return {descriptor, {}};
    const int writeFailure = errno;
    if (!isRefusedAccess(writeFailure))
        throwLockError(file, lockFailureCode(writeFailure));
    // Non-blocking: a FIFO in its place must not stall the open.
    const int reading = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (reading >= 0)
        return {reading, {}};
    const int readFailure = errno;
    if (readFailure == ENOENT)
        return {-1, lockFailureCode(writeFailure)};
    if (isRefusedAccess(readFailure))
        return {-1, lockFailureCode(readFailure)};
    throwLockError(file, lockFailureCode(readFailure));
}

// Another thread of this process opens the file anew: flock then keeps the two apart as it keeps two
// processes apart.
void lockStoreDescriptor(int descriptor, const fs::path &folder, const fs::path &file,
                         const platform::CancellationToken &cancellation) {
    bool waiting = false;
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        if (failure != EWOULDBLOCK && failure != EINTR) {
            ::close(descriptor);
            throwLockError(file, lockFailureCode(failure));
        }
        if (cancellation.isCancelled()) {
            ::close(descriptor);
            cancellation.throwIfCancelled();
        }
        if (failure == EWOULDBLOCK && !waiting) {
            logStoreLockWait(folder, file);
            waiting = true;
        }
        std::this_thread::sleep_for(kStoreLockRetryInterval);
    }
}

// A folder held without the lock is still held by one thread of this process at a time.
void holdWithoutLock(const fs::path &folder, const fs::path &file, std::error_code cause,
                     const platform::CancellationToken &cancellation) {
    bool waiting = false;
    while (true) {
        {
            const std::lock_guard guard(heldStoreLocksMutex);
            if (!heldStoreLocks.count(file)) {
                heldStoreLocks[file] = {std::this_thread::get_id(), 1, -1, cause};
                return;
            }
        }
        cancellation.throwIfCancelled();
        if (!waiting) {
            logStoreLockWait(folder, file);
            waiting = true;
        }
        std::this_thread::sleep_for(kStoreLockRetryInterval);
    }
}

// The failure being handled, as the store's failure to load or download `folder`.
[[noreturn]] void throwAsStoreFailure(const fs::path &folder, ModelStoreLock::Purpose purpose) {
    if (purpose == ModelStoreLock::Purpose::load)
        throw DownloadError::loadFailed(folder.string(), std::current_exception());
    throw DownloadError::downloadFailed(folder.string(), std::current_exception());
}

} // namespace

fs::path ModelStoreLock::lockFile(const fs::path &folder) {
    const fs::path plain = folder.lexically_normal();
    const fs::path named = plain.has_filename() ? plain : plain.parent_path();
    return named.parent_path() / (named.filename().string() + ".lock");
}

ModelStoreLock::ModelStoreLock(const fs::path &folder, const platform::CancellationToken &cancellation, Purpose purpose)
    : folder_(folder), file_(lockFile(folder)) {
    if (takeAgainIfHeld(file_))
        return;
    // A store that cannot take the lock file (a store root that cannot be made, a full disk) or whose
    // leftovers cannot be settled fails as the store does, naming the folder; the file-system error says
    // which file and why.
    try {
        acquire(cancellation);
    } catch (const std::system_error &) {
        throwAsStoreFailure(folder, purpose);
    }
}

void ModelStoreLock::acquire(const platform::CancellationToken &cancellation) {
    std::error_code error;
    fs::create_directories(file_.parent_path(), error);
    if (error)
        throw fs::filesystem_error("Cannot create the model store", file_.parent_path(), error);
    const auto [descriptor, unlockedCause] = openedLockFile(file_);
    if (descriptor < 0) {
        // Nothing can be settled without the lock: a folder left half replaced is not loaded as it is.
        const fs::path place = file_.parent_path() / file_.stem();
        if (FolderSetAside::waitsAside(place) || StagedRelease::isUnsettled(place))
            throw fs::filesystem_error("Cannot settle what an interrupted run left of the model folder", place,
                                       unlockedCause);
        holdWithoutLock(folder_, file_, unlockedCause, cancellation);
        return;
    }
    lockStoreDescriptor(descriptor, folder_, file_, cancellation);
    {
        const std::lock_guard guard(heldStoreLocksMutex);
        heldStoreLocks[file_] = {std::this_thread::get_id(), 1, descriptor, {}};
    }
    // Without an object to destroy, a failure here would keep the lock for good.
    try {
        settleLeftovers();
    } catch (...) {
        release();
        throw;
    }
}

// What a killed holder left is settled before anyone judges the folder; a folder that stays half replaced
// (a store that cannot be written) fails rather than load as it is.
void ModelStoreLock::settleLeftovers() {
    const fs::path place = file_.parent_path() / file_.stem();
    const std::error_code asideFailure = FolderSetAside::recover(place);
    const std::error_code stagingFailure = StagedRelease::recover(place);
    if (!FolderSetAside::waitsAside(place) && !StagedRelease::isUnsettled(place))
        return;
    const std::error_code cause = asideFailure     ? asideFailure
                                  : stagingFailure ? stagingFailure
                                                   : std::make_error_code(std::errc::directory_not_empty);
    throw fs::filesystem_error("Cannot settle what an interrupted run left of the model folder", place, cause);
}

bool ModelStoreLock::isLocked() const {
    const auto held = heldByThisThread(file_);
    return held && held->descriptor >= 0;
}

void ModelStoreLock::requireLocked() const {
    requireLocked(Purpose::download);
}

void ModelStoreLock::requireLocked(Purpose purpose) const {
    const auto held = heldByThisThread(file_);
    if (!held || held->descriptor >= 0)
        return;
    try {
        throwLockError(file_, held->unlockedCause);
    } catch (const std::system_error &) {
        throwAsStoreFailure(folder_, purpose);
    }
}

void ModelStoreLock::readWhole(const std::function<void()> &read) const {
    const auto held = heldByThisThread(file_);
    if (!held || held->descriptor >= 0 || held->readingWhole) {
        read();
        return;
    }
    const fs::path place = file_.parent_path() / file_.stem();
    const ReadingWhole reading(file_);
    for (int attempt = 1; attempt <= kUnlockedReadAttempts; ++attempt) {
        if (attempt > 1)
            storeLockLogger().info("The release of " + place.string() +
                                   " changed while it was read without the folder's lock; reading it again");
        if (readOnce(place, read))
            return;
    }
    throwReleaseChanged(folder_, file_, held->unlockedCause);
}

bool ModelStoreLock::readOnce(const fs::path &place, const std::function<void()> &read) const {
    const auto before = identityOf(place);
    if (before.isBeingReplaced())
        return false;
    std::exception_ptr failure;
    try {
        read();
    } catch (...) {
        failure = std::current_exception();
        if (RetryPolicy::isCancellation(failure))
            throw;
    }
    if (!before.isHeldUnchangedIn(identityOf(place)))
        return false;
    if (failure)
        std::rethrow_exception(failure);
    return true;
}

ReleaseIdentity ModelStoreLock::identityOf(const fs::path &place) const {
    try {
        return ReleaseIdentity::of(place);
    } catch (const std::system_error &) {
        throw DownloadError::loadFailed(folder_.string(), std::current_exception());
    }
}

void ModelStoreLock::release() noexcept {
    const std::lock_guard guard(heldStoreLocksMutex);
    const auto held = heldStoreLocks.find(file_);
    if (held == heldStoreLocks.end() || --held->second.depth > 0)
        return;
    // Closing the only descriptor of this open file releases the lock.
    if (held->second.descriptor >= 0)
        ::close(held->second.descriptor);
    heldStoreLocks.erase(held);
}

ModelStoreLock::~ModelStoreLock() {
    release();
}

} // namespace sonvale
