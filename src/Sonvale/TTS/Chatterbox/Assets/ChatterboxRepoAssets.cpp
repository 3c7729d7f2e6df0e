/*
 * Keeps the side files of one model repository present and loadable in a local folder, and loads
 * its model bundles from there. ensureAux fills gaps, removeInterruptedWrites clears leftovers of
 * broken writes, and loadAuxRefetchingOnce repairs files that exist but fail to load, through
 * fetchAux and then replaceAux. Changes to the folder are made while a ModelStoreLock object for
 * it is alive, and downloads finish before that lock is requested, so a slow transfer does not
 * hold it.
 */
#include "Sonvale/TTS/Chatterbox/Assets/ChatterboxRepoAssets.hpp"

#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AssetDownloader.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/core/Error.hpp"
#include "platform/core/WholeFile.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

namespace sonvale {

namespace fs = std::filesystem;

namespace {

// A file that cannot be read counts as different, so replaceAux tries to write it anew instead of
// giving up on it.
bool holdsBytes(const fs::path &file, const std::string &bytes) {
    try {
        return ::platform::readWholeFile(file, bytes.size()) == bytes;
    } catch (const std::exception &) {
        return false;
    }
}

// The holder of the folder's store lock writes the file whole, or leaves it as it was.
void writeSideFile(const fs::path &destination, const std::string &bytes) {
    // A side file's name may contain a subfolder, which need not exist yet.
    fs::create_directories(destination.parent_path());
    AssetDownloader::defaultDataWriter()(bytes, destination);
}

} // namespace

// The logger is kept as a reference, so like the list of side files it must outlive this object.
ChatterboxRepoAssets::ChatterboxRepoAssets(Repo repo, fs::path repoDir, std::span<const std::string_view> auxFiles,
                                           std::string label, const AppLogger &logger)
    : repo_(repo), repoDir_(std::move(repoDir)), auxFiles_(auxFiles), label_(std::move(label)), logger_(logger) {}

// Looks only at existence, so a damaged file still counts as present; that case shows up when
// loading. A path whose status cannot be read counts as absent.
bool ChatterboxRepoAssets::allPresent(const std::set<std::string> &models) const {
    std::error_code error;
    for (const auto &name : models)
        if (!fs::exists(repoDir_ / name, error))
            return false;
    for (const auto name : auxFiles_)
        if (!fs::exists(repoDir_ / name, error))
            return false;
    return true;
}

void ChatterboxRepoAssets::ensureAux(const platform::CancellationToken &cancellation) const {
    for (const auto name : auxFiles_) {
        const fs::path destination = repoDir_ / name;
        std::error_code error;
        if (fs::exists(destination, error))
            continue;
        const std::string body = fetchAux(name, cancellation);
        // Taken anew for each file and released at the end of the iteration. If a later download
        // fails, the files already written stay, and the next call fetches only what is still
        // missing.
        const ModelStoreLock lock(repoDir_, cancellation);
        writeSideFile(destination, body);
    }
}

void ChatterboxRepoAssets::removeInterruptedWrites(const platform::CancellationToken &cancellation) const {
    const auto leftBeside = [this](std::string_view name) {
        return AssetDownloader::hasLeftoverTemporaryFiles(repoDir_ / name);
    };
    // This look needs no lock, so the usual case with nothing left behind returns without waiting
    // for one.
    if (std::none_of(auxFiles_.begin(), auxFiles_.end(), leftBeside))
        return;
    try {
        const ModelStoreLock lock(repoDir_, cancellation, ModelStoreLock::Purpose::load);
        // Without the lock, a temporary file might belong to a write still going on in another
        // process, so nothing is removed.
        if (!lock.isLocked())
            return;
        for (const auto name : auxFiles_)
            AssetDownloader::removeLeftoverTemporaryFiles(repoDir_ / name, logger_);
    } catch (const platform::CancellationError &) {
        // A cancellation has to reach the caller, while other failures only postpone the cleanup
        // and end as a debug line.
        throw;
    } catch (const std::exception &failure) {
        logger_.debug("What interrupted writes left in " + repoDir_.string() + " waits: " + failure.what());
    }
}

std::string ChatterboxRepoAssets::fetchAux(std::string_view name,
                                           const platform::CancellationToken &cancellation) const {
    const std::string url = ModelRegistry::resolveModel(repo_.remotePath(), std::string(name), "main");
    return AssetDownloader::fetchData(url, label_ + " " + std::string(name), HFClient::session(), logger_,
                                      cancellation);
}

std::shared_ptr<const platform::ml::Model> ChatterboxRepoAssets::loadModel(std::string_view name) const {
    return loadModel(name, platform::ml::MLComputeUnits::cpuAndGPU);
}

std::shared_ptr<const platform::ml::Model> ChatterboxRepoAssets::loadModel(std::string_view name,
                                                                           platform::ml::MLComputeUnits units) const {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return platform::ml::MLModel::load(repoDir_ / name, configuration);
}

// Works in stages: load, fetch all bodies into memory, replace the files on disk, load again.
// loadAux may therefore run twice and must cope with starting over after a partial first run.
void ChatterboxRepoAssets::loadAuxRefetchingOnce(const std::function<void()> &loadAux,
                                                 const platform::CancellationToken &cancellation) const {
    std::exception_ptr loadFailure;
    try {
        loadAux();
        return;
    } catch (...) {
        // Kept beyond this handler because later stages may end by rethrowing this first failure
        // instead of their own.
        loadFailure = std::current_exception();
        // Tested before cancellation, so in offline mode a cancelled load is also logged before it
        // is passed on.
        if (ModelHub::offlineMode()) {
            logger_.warning("Offline mode: aux assets failed to load and re-fetch blocked. " +
                            platform::describe(loadFailure));
            throw;
        }
        if (RetryPolicy::isCancellation(loadFailure))
            throw;
    }
    // Said once what became of them: fetched again, or why not.
    const auto warnFailedLoad = [&](const std::string &outcome) {
        logger_.warning("Aux assets failed to load (" + platform::describe(loadFailure) + "); " + outcome);
    };
    std::vector<std::string> fetched;
    try {
        // All bodies are gathered before the first write: if the third download fails, the first
        // two are dropped and the disk is untouched. They are stored in the order of auxFiles_,
        // which replaceAux relies on to pair them by index.
        for (const auto name : auxFiles_)
            fetched.push_back(fetchAux(name, cancellation));
    } catch (...) {
        const auto fetchFailure = std::current_exception();
        if (RetryPolicy::isCancellation(fetchFailure))
            throw;
        // A hub out of reach says nothing about the files: the load's failure says which one is wrong and why.
        if (!RetryPolicy::isRetryable(fetchFailure)) {
            warnFailedLoad("fetching them again failed");
            throw;
        }
        warnFailedLoad("they cannot be fetched again for " + repoDir_.string() + ": " +
                       platform::describe(fetchFailure));
        std::rethrow_exception(loadFailure);
    }
    try {
        replaceAux(fetched, cancellation);
    } catch (const platform::CancellationError &) {
        throw;
    } catch (const std::exception &failure) {
        warnFailedLoad("fetched again, they cannot replace those of " + repoDir_.string() + ": " + failure.what());
        // The caller asked for a load, so it receives the reason the load failed; the write
        // problem appears only in the warning.
        std::rethrow_exception(loadFailure);
    }
    warnFailedLoad("fetched them again");
    // Outside any try block, so a second failure goes straight to the caller and there is no third
    // attempt.
    loadAux();
}

void ChatterboxRepoAssets::replaceAux(const std::vector<std::string> &fetched,
                                      const platform::CancellationToken &cancellation) const {
    // A repair of what failed to load: a lock it cannot take fails as a load.
    const ModelStoreLock lock(repoDir_, cancellation, ModelStoreLock::Purpose::load);
    for (std::size_t i = 0; i < auxFiles_.size(); ++i) {
        const fs::path destination = repoDir_ / auxFiles_[i];
        // Files that already match are left alone, so when only one of several is damaged, only
        // that one is written.
        if (!holdsBytes(destination, fetched[i]))
            writeSideFile(destination, fetched[i]);
    }
}

} // namespace sonvale
