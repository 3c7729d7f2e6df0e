#pragma once

#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "platform/core/CancellationToken.hpp"

#include <filesystem>
#include <optional>
#include <type_traits>
#include <utility>

namespace sonvale {

// Runs `load`, which checks a model folder and reads every file it needs, under the folder's lock taken
// for a load (waited for until `cancellation`), and returns what it made. So every file comes from one
// release: another program's replacement waits until the last file is read, and where the folder is held
// without the lock, the load is read again when a replacement came meanwhile (ModelStoreLock::readWhole,
// whose errors it throws).
template <class Load>
auto loadWholeRelease(const std::filesystem::path &folder, const platform::CancellationToken &cancellation, Load &&load)
    -> std::invoke_result_t<Load &> {
    const ModelStoreLock lock(folder, cancellation, ModelStoreLock::Purpose::load);
    std::optional<std::invoke_result_t<Load &>> loaded;
    lock.readWhole([&] { loaded.emplace(load()); });
    return std::move(*loaded);
}

// Whether `folder` belongs to the model store: its lock file lies beside it, it holds a revision marker,
// or a replacement of the store's left it half done.
bool isStoreFolder(const std::filesystem::path &folder);

// Runs `load`, which reads every file it needs from a folder its caller names, and returns what it made. A
// folder of the model store may be replaced by another program while it is read, so it is read whole as
// loadWholeRelease reads it (its errors thrown, "Failed to load <folder>: …"); a folder the caller made
// is read as it is.
template <class Load>
auto loadGivenFolder(const std::filesystem::path &folder, Load &&load) -> std::invoke_result_t<Load &> {
    if (!isStoreFolder(folder))
        return load();
    return loadWholeRelease(folder, {}, load);
}

} // namespace sonvale
