#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/FolderSetAside.hpp"
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "Sonvale/Shared/StringUtils.hpp"
#include "Sonvale/Shared/SystemInfo.hpp"
#include "platform/core/Error.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/net/URLError.hpp"
#include "platform/text/Unicode.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <string>

namespace sonvale {

namespace fs = std::filesystem;
using platform::CancellationToken;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::net::HTTPClient;

namespace {

using NameCheck = std::vector<std::string> (*)(const fs::path &, const std::set<std::string> &);

// Where one repository lives locally and which hub revision it must hold.
struct RepoFolder {
    fs::path path;
    std::string revision;

    RepoFolder(Repo repo, const fs::path &directory)
        : path(ModelHub::repositoryFolder(repo, directory)),
          revision(ModelRegistry::mapRevision(repo.remotePath(), repo.revision())) {}
};

// A marker holds one revision name; an item that is no regular file, or is far larger, counts as none.
std::optional<std::string> readRevisionMarker(const fs::path &folder) {
    try {
        return ::platform::readRegularFile(folder / ModelCache::kRevisionMarker, ModelCache::kMaxMarkerBytes);
    } catch (const ::platform::FileReadError &) {
        return std::nullopt;
    }
}

// The hub's failure as its client reported it, without the note that a listing which cannot reach the
// hub adds about where models are looked for: these models were found.
std::string unreachableHubFailure(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::Error &failure) {
        if (failure.domain() == platform::net::kURLErrorDomain && failure.underlying())
            return platform::describe(failure.underlying());
    } catch (...) {
    }
    return platform::describe(error);
}

// A repository's models are often loaded in several groups, each of which asks the hub about the same
// folder: that its files could not be checked is a warning the first time only.
bool firstUncheckedLoadOf(const fs::path &folder) {
    static std::mutex mutex;
    static std::set<fs::path> warned;
    std::lock_guard lock(mutex);
    return warned.insert(folder).second;
}

// A folder of "main" needs no marker; a pinned one only counts when its marker names that revision.
bool holdsRevision(const RepoFolder &folder) {
    const auto marker = readRevisionMarker(folder.path);
    if (!marker)
        return folder.revision == ModelCache::kMainRevision;
    if (!platform::text::isValidUtf8(*marker))
        return false;
    return platform::text::trimmedBlanksAndLineEnds(*marker) == folder.revision;
}

// Sorted, as the set is.
std::vector<std::string> missingNames(const RepoFolder &folder, const std::set<std::string> &names, NameCheck check) {
    if (!holdsRevision(folder))
        return {names.begin(), names.end()};
    return check(folder.path, names);
}

std::string arrayLiteral(const std::vector<std::string> &names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
    return text + "]";
}

std::set<std::string> catalogueNames(Repo repo, const std::optional<std::string> &variant) {
    return variant ? ModelNames::getRequiredModelNames(repo, *variant) : ModelNames::getRequiredModelNames(repo);
}

std::set<std::string> withoutNames(const std::set<std::string> &names, const std::set<std::string> &removed) {
    std::set<std::string> rest;
    for (const auto &name : names)
        if (!removed.count(name))
            rest.insert(name);
    return rest;
}

void reportLoadProgress(const DownloadProgressHandler &handler, double fraction, DownloadPhase phase) {
    if (handler)
        handler({fraction, std::move(phase)});
}

std::string formattedMilliseconds(std::chrono::steady_clock::duration elapsed) {
    return platform::formatFixed(std::chrono::duration<double, std::milli>(elapsed).count(), 2);
}

// Logs the first failure as the repair rule sees it; true only when deleting the folder and
// downloading it again may help. Cancellations, transient network failures and offline mode keep the
// folder so that partial downloads can resume.
bool isWorthRepair(const std::exception_ptr &failure) {
    const auto &logger = ModelHub::logger();
    const std::string description = platform::describe(failure);
    if (ModelHub::offlineMode()) {
        logger.warning("Offline mode: load failed and re-download blocked. " + description);
        return false;
    }
    if (RetryPolicy::isCancellation(failure)) {
        logger.info("Load cancelled; preserving model cache. " + description);
        return false;
    }
    if (RetryPolicy::isRetryable(failure)) {
        logger.warning("Load failed with transient network error; preserving model cache for resume. " + description);
        return false;
    }
    logger.warning("First load failed: " + description);
    logger.info("Deleting cache and re-downloading…");
    return true;
}

// Runs `attempt`; when its failure is worth a repair, sets `folder` aside, runs `rebuild` and `attempt`
// once more. A second failure other than a cancellation is explained by `diagnose` before it is thrown.
// The folder set aside comes back unless the repair succeeds, so a store the hub cannot replace (it
// does not answer, or answers with a failure) keeps its files for the next run. A repair that cannot
// reach the hub changes nothing, so the first failure, which says what is wrong with the files, is
// thrown; so is it when the folder is held without its lock, or cannot be moved aside (a store that cannot
// be written), which a repair would have to write.
void attemptWithOneRepair(const ModelStoreLock &lock, const fs::path &folder, const std::function<void()> &attempt,
                          const std::function<void()> &rebuild, const std::function<void()> &diagnose) {
    std::exception_ptr firstFailure;
    try {
        attempt();
        return;
    } catch (...) {
        firstFailure = std::current_exception();
        if (!isWorthRepair(firstFailure))
            throw;
    }
    try {
        lock.requireLocked();
    } catch (...) {
        ModelHub::logger().warning("Cannot repair " + folder.string() + ": " +
                                   platform::describe(std::current_exception()));
        std::rethrow_exception(firstFailure);
    }
    FolderSetAside damaged(folder);
    if (const auto refusal = damaged.storeRefusal()) {
        ModelHub::logger().warning("Cannot repair " + folder.string() + ": " + *refusal);
        std::rethrow_exception(firstFailure);
    }
    try {
        rebuild();
        attempt();
    } catch (...) {
        const auto repairFailure = std::current_exception();
        if (RetryPolicy::isCancellation(repairFailure))
            throw;
        diagnose();
        if (!RetryPolicy::isRetryable(repairFailure))
            throw;
        ModelHub::logger().warning("Cannot repair " + folder.string() + ": " + platform::describe(repairFailure));
        std::rethrow_exception(firstFailure);
    }
    damaged.discard();
}

// One attempt of loadModels, without repair.
class ModelListLoad {
public:
    ModelListLoad(Repo repo, const std::vector<std::string> &modelNames, const fs::path &directory,
                  MLComputeUnits computeUnits, const std::optional<std::string> &variant, const DownloadConfig &config,
                  const DownloadProgressHandler &progressHandler, HTTPClient *session,
                  const CancellationToken &cancellation)
        : repo_(repo), modelNames_(modelNames), directory_(directory), computeUnits_(computeUnits), variant_(variant),
          config_(config), progressHandler_(progressHandler), session_(session), cancellation_(cancellation) {}

    // What a failed load is checked against: the catalogue set and the requested names.
    std::set<std::string> neededNames() const {
        auto names = catalogueNames(repo_, variant_);
        names.insert(modelNames_.begin(), modelNames_.end());
        return names;
    }

    ModelHub::LoadedModels run() const {
        SystemInfo::logOnce(ModelHub::logger());
        fs::create_directories(directory_);
        const RepoFolder folder(repo_, directory_);
        ensurePresent(folder);
        return loadAll(folder);
    }

private:
    // Existence only: a malformed bundle is the layout check's to find.
    void ensurePresent(const RepoFolder &folder) const {
        const auto &logger = ModelHub::logger();
        const auto missing = missingNames(folder, neededNames(), &ModelCache::missingModels);
        if (missing.empty()) {
            logger.info("Found " + repo_.folderName() + " locally, no download needed");
            reportLoadProgress(progressHandler_, 0.5, DownloadPhase::downloading(0, 0));
            return;
        }
        // A folder holding every model but no revision marker (placed by hand, or left by an older
        // version) is only replaced once the hub's listing shows its files differ: while the hub cannot
        // be asked, or the store cannot be written to take the hub's files, its files are kept and loaded
        // as they are.
        const bool completeWithoutMarker = isComplete(folder);
        if (ModelHub::offlineMode()) {
            if (completeWithoutMarker) {
                logger.warning("Offline mode: loading the unverified models at " + folder.path.string());
                return;
            }
            logger.error("Offline mode: required models missing at " + folder.path.string() + ": " +
                         arrayLiteral(missing));
            throw DownloadError::modelMissing(repo_.folderName(), missing);
        }
        logger.info("Models not found in cache at " + folder.path.string());
        const std::set<std::string> requested(modelNames_.begin(), modelNames_.end());
        try {
            ModelHub::download(repo_, directory_, variant_, withoutNames(requested, catalogueNames(repo_, variant_)),
                               config_, progressHandler_, session_, cancellation_);
        } catch (...) {
            const auto failure = std::current_exception();
            const auto refusal = storeWriteRefusal(failure);
            const bool unreachable = RetryPolicy::isRetryable(failure);
            if (!completeWithoutMarker || (!unreachable && !refusal) || !isComplete(folder))
                throw;
            const std::string note = unreachable
                                         ? "Cannot reach the hub to check the models at " + folder.path.string() +
                                               "; loading them as they are. " + unreachableHubFailure(failure)
                                         : "Cannot write " + folder.path.string() +
                                               ", so its models are not checked against the hub; loading them as "
                                               "they are. " +
                                               *refusal;
            firstUncheckedLoadOf(folder.path) ? logger.warning(note) : logger.debug(note);
        }
    }

    bool isComplete(const RepoFolder &folder) const {
        return ModelCache::missingModels(folder.path, neededNames()).empty();
    }

    ModelHub::LoadedModels loadAll(const RepoFolder &folder) const {
        MLModelConfiguration configuration;
        configuration.computeUnits = computeUnits_;
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        ModelHub::LoadedModels models;
        const std::size_t count = modelNames_.size();
        for (std::size_t index = 0; index < count; ++index) {
            const std::string &name = modelNames_[index];
            const fs::path location = folder.path / name;
            ModelCache::validateCompiledModelLayout(location, name);
            cancellation_.throwIfCancelled();
            reportLoadProgress(progressHandler_, 0.5 + 0.5 * static_cast<double>(index) / static_cast<double>(count),
                               DownloadPhase::compiling(name));
            const auto started = std::chrono::steady_clock::now();
            models[name] = MLModel::load(location, configuration);
            ModelHub::logger().info("Compiled model " + name + " in " +
                                    formattedMilliseconds(std::chrono::steady_clock::now() - started) +
                                    " ms :: " + SystemInfo::summary());
        }
        reportLoadProgress(progressHandler_, 1.0, DownloadPhase::compiling(""));
        return models;
    }

    Repo repo_;
    const std::vector<std::string> &modelNames_;
    const fs::path &directory_;
    MLComputeUnits computeUnits_;
    const std::optional<std::string> &variant_;
    const DownloadConfig &config_;
    const DownloadProgressHandler &progressHandler_;
    HTTPClient *session_;
    const CancellationToken &cancellation_;
};

// The include rule of the diagnosis: the required paths themselves, what lies inside them, and the
// folders on the way to them.
HFTreeLister::Include requiredPathsRule(std::vector<std::string> paths) {
    return [paths = std::move(paths)](const std::string &listed, bool isDirectory) {
        for (const auto &path : paths) {
            if (listed == path || (isDirectory && path.rfind(listed + "/", 0) == 0) || listed.rfind(path + "/", 0) == 0)
                return true;
        }
        return false;
    };
}

std::vector<std::string> repositoryPaths(const std::set<std::string> &names,
                                         const std::optional<std::string> &subPath) {
    std::vector<std::string> paths;
    for (const auto &name : names)
        paths.push_back(subPath ? *subPath + "/" + name : name);
    return paths;
}

} // namespace

fs::path ModelHub::repositoryFolder(Repo repo, const fs::path &directory) {
    return directory / repo.folderName();
}

void ModelHub::runWithRecovery(const RecoveryRequest &request, const std::function<void()> &load) {
    SystemInfo::logOnce(logger());
    const Repo repo = request.repo;
    const RepoFolder folder(repo, request.directory);
    // Held through the check, the download and the repair: the folder is judged only once what a killed
    // run left is settled, and a run that waited loads what the other one made.
    const ModelStoreLock lock(folder.path, request.cancellation, ModelStoreLock::Purpose::load);
    const auto additionalNames = withoutNames(request.requiredFiles, catalogueNames(repo, request.variant));
    const auto ensurePresent = [&] {
        const auto missing = missingNames(folder, request.requiredFiles, &ModelCache::incompleteFiles);
        if (missing.empty()) {
            logger().info("Found " + repo.folderName() + " locally, no download needed");
            return;
        }
        if (offlineMode()) {
            logger().error("Offline mode: required models missing or incomplete at " + folder.path.string() + ": " +
                           arrayLiteral(missing));
            throw DownloadError::modelMissing(repo.folderName(), missing);
        }
        logger().info("Models missing or incomplete in cache at " + folder.path.string() + ": " +
                      arrayLiteral(missing));
        download(repo, request.directory, request.variant, additionalNames, request.config, request.progressHandler,
                 request.session, request.cancellation);
    };

    lock.readWhole([&] {
        ensurePresent();
        attemptWithOneRepair(lock, folder.path, load, ensurePresent, [&] {
            logLoadFailureSizeDiagnosis(repo, request.directory, request.requiredFiles, request.session,
                                        request.cancellation);
        });
    });
}

ModelHub::LoadedModels ModelHub::loadModels(Repo repo, const std::vector<std::string> &modelNames,
                                            const fs::path &directory, MLComputeUnits computeUnits,
                                            const std::optional<std::string> &variant, const DownloadConfig &config,
                                            const DownloadProgressHandler &progressHandler, HTTPClient *session,
                                            const CancellationToken &cancellation) {
    SystemInfo::logOnce(logger());
    const ModelListLoad attempt(repo, modelNames, directory, computeUnits, variant, config, progressHandler, session,
                                cancellation);
    LoadedModels models;
    const ModelStoreLock lock(RepoFolder(repo, directory).path, cancellation, ModelStoreLock::Purpose::load);
    lock.readWhole([&] {
        attemptWithOneRepair(
            lock, RepoFolder(repo, directory).path, [&] { models = attempt.run(); }, [] {},
            [&] { logLoadFailureSizeDiagnosis(repo, directory, attempt.neededNames(), session, cancellation); });
    });
    return models;
}

void ModelHub::logLoadFailureSizeDiagnosis(Repo repo, const fs::path &directory,
                                           const std::set<std::string> &requiredFiles, HTTPClient *session,
                                           const CancellationToken &cancellation) {
    if (offlineMode())
        return;
    const RepoFolder folder(repo, directory);
    const auto &subPath = repo.subPath();
    std::vector<RemoteFile> listed;
    std::vector<std::string> undersized;
    try {
        listed = HFTreeLister::listTree(repo.remotePath(), folder.revision, subPath.value_or(""),
                                        requiredPathsRule(repositoryPaths(requiredFiles, subPath)),
                                        HFTreeLister::fetch(session ? *session : ModelHub::session(), cancellation));
        undersized = ModelCache::undersizedFiles(listed, folder.path, subPath);
    } catch (...) {
        logger().warning("Load-failure size diagnosis unavailable: " + platform::describe(std::current_exception()));
        return;
    }
    if (!undersized.empty()) {
        logger().error("Load still failing and " + std::to_string(undersized.size()) + " " + repo.folderName() +
                       " file(s) are smaller than their published HuggingFace size — the cache is truncated; clear "
                       "it (ModelHub.clearCache) and re-download: " +
                       StringUtils::joined(undersized, ", "));
        return;
    }
    logger().error("Load still failing but all " + std::to_string(listed.size()) + " required " + repo.folderName() +
                   " files match their published HuggingFace sizes — the download is intact and re-downloading "
                   "cannot fix this. The model likely cannot run on this hardware/OS (see issue #828); try a "
                   "different precision or variant.");
}

} // namespace sonvale
