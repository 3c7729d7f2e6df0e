#pragma once

#include <filesystem>
#include <system_error>

namespace sonvale {

class AppLogger;

// Says that `path`, something a finished or interrupted run left in the model store, could not be removed
// for `cause`: as a warning, or only for debugging where the store refuses writes (a read-only file system,
// another user's store). There it waits for the next run that can write, and a load that reads the store as
// it is says nothing of it.
void reportUnremovedLeftover(const AppLogger &logger, const std::filesystem::path &path, const std::error_code &cause);

} // namespace sonvale
