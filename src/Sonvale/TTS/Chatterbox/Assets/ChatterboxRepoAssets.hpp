#pragma once

#include "Sonvale/Repo.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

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
    // Runs `loadAux`; when it fails and the hub may be reached, fetches the side files again and runs it once
    // more. A cancellation, or any failure in offline mode, is rethrown as it is; so is the first failure when
    // the hub cannot be reached for the side files (with a warning).
    void loadAuxRefetchingOnce(const std::function<void()> &loadAux,
                               const platform::CancellationToken &cancellation) const;

private:
    void deleteAux() const;

    Repo repo_;
    std::filesystem::path repoDir_;
    std::span<const std::string_view> auxFiles_;
    std::string label_;
    const AppLogger &logger_;
};

} // namespace sonvale
