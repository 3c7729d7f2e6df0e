#include "Sonvale/Shared/Download/ModelStoreLock.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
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

} // namespace

fs::path ModelStoreLock::lockFile(const fs::path &folder) {
    const fs::path plain = folder.lexically_normal();
    const fs::path named = plain.has_filename() ? plain : plain.parent_path();
    return named.parent_path() / (named.filename().string() + ".lock");
}

ModelStoreLock::ModelStoreLock(const fs::path &folder, const platform::CancellationToken &cancellation) {
    const fs::path file = lockFile(folder);
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error)
        throw fs::filesystem_error("Cannot create the model store", file.parent_path(), error);
    descriptor_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor_ < 0)
        throwLockError(file, errno);
    while (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        if (failure != EWOULDBLOCK && failure != EINTR) {
            ::close(descriptor_);
            throwLockError(file, failure);
        }
        if (cancellation.isCancelled()) {
            ::close(descriptor_);
            cancellation.throwIfCancelled();
        }
        std::this_thread::sleep_for(kRetryInterval);
    }
}

ModelStoreLock::~ModelStoreLock() {
    // Closing the only descriptor of this open file releases the lock.
    ::close(descriptor_);
}

} // namespace sonvale
