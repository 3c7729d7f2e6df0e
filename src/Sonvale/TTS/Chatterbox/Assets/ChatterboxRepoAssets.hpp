#pragma once

#include "Sonvale/Repo.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale::platform {
class CancellationToken;
}
namespace sonvale::platform::ml {
class Model;
enum class MLComputeUnits : int;
}

namespace sonvale {

class AppLogger;

// The files of one Chatterbox repository in the cache: its model bundles and the side files (tables, voice,
// tokenizer) that are fetched one by one next to them.
class ChatterboxRepoAssets {
public:
    // `label` names the engine in download messages; `auxFiles` must outlive the object.
    ChatterboxRepoAssets(Repo repo, std::filesystem::path repoDir, std::span<const std::string_view> auxFiles,
                         std::string label, const AppLogger &logger);

    // Whether every model bundle in `models` and every side file is there.
    bool allPresent(const std::set<std::string> &models) const;
    // Fetches each side file that is missing, one at a time, with a plain GET (no credentials) from the
    // hub's file address; a file is written whole or not at all, under the folder's store lock where it can
    // be had.
    void ensureAux(const platform::CancellationToken &cancellation) const;
    // Removes the temporary files that side-file writes killed midway left beside their files, where the
    // folder's store lock can be had and the folder written; elsewhere they wait, without a warning, for a
    // run that can. Whole side files load beside them all the same.
    void removeInterruptedWrites(const platform::CancellationToken &cancellation) const;
    // Loads a model bundle of the repository on the CPU and GPU, or on `units`.
    std::shared_ptr<const platform::ml::Model> loadModel(std::string_view name) const;
    std::shared_ptr<const platform::ml::Model> loadModel(std::string_view name,
                                                         platform::ml::MLComputeUnits units) const;
    // Runs `loadAux`; when it fails and the hub may be reached, fetches every side file again, puts the new
    // copies in place of the old ones that differ from them and runs it once more. A cancellation, or any
    // failure in offline mode, is rethrown as it is; so is the first failure (with a warning) when the hub
    // cannot be reached for the side files or the store cannot be written. Each file is replaced only by a
    // whole new copy, renamed over it, once all of them have come: a failed repair leaves every file as it
    // was. Nothing is deleted first.
    void loadAuxRefetchingOnce(const std::function<void()> &loadAux,
                               const platform::CancellationToken &cancellation) const;

private:
    // The side file's body from the hub's file address (a plain GET, no credentials).
    std::string fetchAux(std::string_view name, const platform::CancellationToken &cancellation) const;
    // Writes each fetched body that differs from its side file in its place (in the order of `auxFiles`),
    // atomically, under the folder's store lock where it can be had.
    void replaceAux(const std::vector<std::string> &fetched, const platform::CancellationToken &cancellation) const;

    Repo repo_;
    std::filesystem::path repoDir_;
    std::span<const std::string_view> auxFiles_;
    std::string label_;
    const AppLogger &logger_;
};

} // namespace sonvale
