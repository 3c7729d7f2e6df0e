/*
 * Lowers the process's soft file-size limit while an object lives, ignoring SIGXFSZ first so that
 * no write meets the cap under the old handler.
 */
#include "support/FileSizeCap.hpp"

#include <csignal>

namespace sonvale::testing {

FileSizeCap::FileSizeCap(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit capped = saved_;
    capped.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &capped);
}

FileSizeCap::~FileSizeCap() {
    // The limit goes back before the handler, for the same reason.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
}

} // namespace sonvale::testing
