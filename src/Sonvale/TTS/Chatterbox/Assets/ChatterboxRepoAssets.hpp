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
    // hub's file address; a file is written whole or not at all.
    void ensureAux(const platform::CancellationToken &cancellation) const;
    // Loads a model bundle of the repository on the CPU and GPU, or on `units`.
    std::shared_ptr<const platform::ml::Model> loadModel(std::string_view name) const;
    std::shared_ptr<const platform::ml::Model> loadModel(std::string_view name,
                                                         platform::ml::MLComputeUnits units) const;
    // Runs `loadAux`; when it fails and the hub may be reached, fetches every side file again, puts the new
    // copies in place of the old ones and runs it once more. A cancellation, or any failure in offline mode,
    // is rethrown as it is; so is the first failure (with a warning) when the hub cannot be reached for the
    // side files or the store cannot be written. Each file is replaced only by a whole new copy once all
    // of them have come: a failed repair leaves every file as it was.
    void loadAuxRefetchingOnce(const std::function<void()> &loadAux,
                               const platform::CancellationToken &cancellation) const;

private:
    // The side file's body from the hub's file address (a plain GET, no credentials).
    std::string fetchAux(std::string_view name, const platform::CancellationToken &cancellation) const;
    // Writes each fetched body in place of its side file (in the order of `auxFiles`), atomically.
    void replaceAux(const std::vector<std::string> &fetched) const;

    Repo repo_;
    std::filesystem::path repoDir_;
    std::span<const std::string_view> auxFiles_;
    std::string label_;
    const AppLogger &logger_;
};

} // namespace sonvale
