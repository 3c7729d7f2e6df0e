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

} // namespace sonvale
