/*
 * Wraps the failed removal's error code in an exception, the form storeWriteRefusal takes, and
 * lets its answer choose the level at which the one line is logged.
 */
#include "Sonvale/Shared/Download/LeftoverRemoval.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"

#include <exception>
#include <string>
#include <system_error>

namespace sonvale {

void reportUnremovedLeftover(const AppLogger &logger, const std::filesystem::path &path, const std::error_code &cause) {
    const std::string line = "Cannot remove " + path.string() + ": " + cause.message();
    if (storeWriteRefusal(std::make_exception_ptr(std::system_error(cause, line))))
        logger.debug(line);
    else
        logger.warning(line);
}

} // namespace sonvale
