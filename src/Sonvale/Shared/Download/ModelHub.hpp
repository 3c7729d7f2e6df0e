#pragma once

#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/Download/DownloadConfig.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "Sonvale/Shared/Download/HFTreeLister.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/net/HTTPClient.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace sonvale {

class AppLogger;

namespace platform::ml {
class MLModel;
}

// The package's door to the model hub: static operations only. Each group of operations lives in
// its own source file (ModelHub<Group>.cpp); they share the session, the offline switch and the
// logger defined in ModelHub.cpp.
class ModelHub {
public:
    ModelHub() = delete;

    // ---- Shared state (ModelHub.cpp)

    // The process's one HTTP session for the hub.
    static platform::net::HTTPClient &session();
    // While on, nothing in the package connects to the hub; each network step refuses with
    // DownloadError::networkDisabled instead.
    static bool offlineMode();
    static void setOfflineMode(bool offline);
    // Category "DownloadUtils"; made on first use.
    static const AppLogger &logger();

    // ---- Single-file fetches (ModelHubFetch.cpp)

    // The whole body of one hub file, with up to `maxAttempts` attempts under the retry policy.
    // `description` names the fetch in errors and logs and never reaches the network. Refuses an
    // empty body or an HTML page as an invalid artifact.
    static std::string fetchFile(const std::string &url, const std::string &description, int maxAttempts,
                                 double minBackoff, const platform::CancellationToken &cancellation = {});
    // One authorised request, answered as it comes: HTTP errors are ordinary responses and only
    // transport failures throw.
    static platform::net::HTTPResult fetchWithAuth(const std::string &url,
                                                   const platform::CancellationToken &cancellation = {});

    // The repository's folder below `directory` (a models root): where loads read it and downloads write it.
    static std::filesystem::path repositoryFolder(Repo repo, const std::filesystem::path &directory);

    // ---- Cache clearing (ModelHubCache.cpp)

    // Deletes the repository's folder below `directory`; never fails.
    static void clearCache(Repo repo, const std::filesystem::path &directory);
    // Deletes the default model store and the speech-synthesis cache root; never fails.
    static void clearAllCaches();

    // ---- Repository downloads (ModelHubDownload.cpp)

    // Brings the files that the engine of `repo` needs (its required names for `variant`, plus
    // `additionalModelNames`) into to/<folder name>, one file at a time, reusing every file already
    // there and resuming interrupted ones. Reports progress from 0 to 0.5; the rest belongs to loading.
    // Throws DownloadError::modelNotFound naming the first required name still missing. `session`
    // serves the listings and transfers instead of the shared one when given.
    static void download(Repo repo, const std::filesystem::path &to,
                         const std::optional<std::string> &variant = std::nullopt,
                         const std::set<std::string> &additionalModelNames = {},
                         const DownloadConfig &config = DownloadConfig::defaultConfig(),
                         const DownloadProgressHandler &progressHandler = {},
                         platform::net::HTTPClient *session = nullptr,
                         const platform::CancellationToken &cancellation = {});

    // The same with the default settings, but every file is fetched again, whatever the folder holds (a
    // forced download). The
    // folder as it is stays whole until the new copy is complete, then goes: it waits aside meanwhile,
    // or, when it cannot be moved (a mount point, a store whose root the user cannot write), the new
    // copy is made inside it and the two trade places. A failure leaves it as it was; one of a copy made
    // inside it is a DownloadError naming the folder and the cause.
    static void downloadAfresh(Repo repo, const std::filesystem::path &to, const std::optional<std::string> &variant,
                               const DownloadProgressHandler &progressHandler = {});

    // Receives a path from the repository root; true leaves the entry (and a folder's contents) out.
    using SkipPredicate = std::function<bool(const std::string &path)>;

    // Fetches every file below `subdirectory` (a path from the repository root; empty for the whole
    // repository) into to/<its path>, with up to `config.maxConcurrentFiles` transfers at once. The first
    // failure cancels the other transfers and is thrown. Reports progress over the whole range from 0 to 1.
    static void downloadSubdirectory(Repo repo, const std::string &subdirectory, const std::filesystem::path &to,
                                     const DownloadConfig &config = DownloadConfig::defaultConfig(),
                                     const DownloadProgressHandler &progressHandler = {},
                                     const SkipPredicate &shouldSkip = {}, platform::net::HTTPClient *session = nullptr,
                                     const platform::CancellationToken &cancellation = {});

    // ---- Loading with recovery (ModelHubLoad.cpp)

    // Loaded models by the name they were asked for.
    using LoadedModels = std::map<std::string, std::shared_ptr<platform::ml::MLModel>>;

    // Makes sure the repository's folder below `directory` holds its catalogue files and `modelNames`
    // (downloading what is missing), then loads each named compiled model with `computeUnits`.
    // Reports loading from 0.5 to 1. A failed attempt that is neither cancelled, nor transient, nor
    // blocked by offline mode is repaired once: the folder is deleted, downloaded again and loaded
    // once more. Throws the last attempt's failure (the first one's when the repair cannot reach the hub:
    // it says what is wrong with the files); offline with files missing, DownloadError::modelMissing.
    static LoadedModels loadModels(Repo repo, const std::vector<std::string> &modelNames,
                                   const std::filesystem::path &directory, platform::ml::MLComputeUnits computeUnits,
                                   const std::optional<std::string> &variant = std::nullopt,
                                   const DownloadConfig &config = DownloadConfig::defaultConfig(),
                                   const DownloadProgressHandler &progressHandler = {},
                                   platform::net::HTTPClient *session = nullptr,
                                   const platform::CancellationToken &cancellation = {});

    // The same for any load step: downloads what of `requiredFiles` is missing or incomplete, then
    // returns what `load()` returns. `load` runs at most twice, possibly on another thread; a failed
    // download is thrown unchanged and never repaired.
    template <typename Load>
    static auto loadWithRecovery(Repo repo, const std::filesystem::path &directory,
                                 const std::set<std::string> &requiredFiles, const std::optional<std::string> &variant,
                                 const DownloadConfig &config, const DownloadProgressHandler &progressHandler,
                                 Load &&load, platform::net::HTTPClient *session = nullptr,
                                 const platform::CancellationToken &cancellation = {}) -> std::invoke_result_t<Load &> {
        using Result = std::invoke_result_t<Load &>;
        const RecoveryRequest request{repo, directory, requiredFiles, variant, config, progressHandler, session,
                                      cancellation};
        if constexpr (std::is_void_v<Result>) {
            runWithRecovery(request, [&load] { load(); });
        } else {
            std::optional<Result> result;
            runWithRecovery(request, [&load, &result] { result.emplace(load()); });
            return std::move(*result);
        }
    }

    // After a load failed twice: logs whether local files are smaller than the hub publishes them
    // (a truncated cache) or all match (re-downloading cannot help). Logs nothing in offline mode;
    // never fails.
    static void logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path &directory,
                                            const std::set<std::string> &requiredFiles,
                                            platform::net::HTTPClient *session = nullptr,
                                            const platform::CancellationToken &cancellation = {});

    // ---- Download file selection (ModelHubSelection.cpp)

    // One pattern per required name: the name and "/", behind the sub-path and "/" when there is one.
    static std::vector<std::string> inclusionPatterns(const std::set<std::string> &requiredNames,
                                                      const std::optional<std::string> &subPath);
    // Which folders the listing enters and which files it keeps for these patterns.
    static HFTreeLister::Include repoIncludeRule(const std::optional<std::string> &subPath,
                                                 const std::vector<std::string> &patterns);
    // For a repository with a sub-path: the required side files (no model folders) that the listing
    // lacks, looked up at the repository root without entering any folder.
    static std::vector<RemoteFile> repoRootFiles(const std::vector<RemoteFile> &listing,
                                                 const std::set<std::string> &requiredNames,
                                                 const std::string &repoRemotePath, const std::string &revision,
                                                 const HFTreeLister::PageFetch &fetch);
    // The listing widened by what an unmarked older cache folder holds, so that it can be adopted; the
    // listing itself when there is no such folder.
    static std::vector<RemoteFile>
    filesForLegacyAdoption(const std::vector<RemoteFile> &files, const std::filesystem::path &folder, Repo repo,
                           const std::string &revision, const std::optional<std::string> &subPath,
                           bool includeRepoRootFiles, const HFTreeLister::PageFetch &fetch);
    // The entries of `adoptionList` whose paths were requested, in order.
    static std::vector<RemoteFile> downloadList(const std::vector<RemoteFile> &adoptionList,
                                                const std::set<std::string> &requestedPaths);
    // Throws DownloadError::invalidResponse unless every path, relative to the sub-path, stays inside
    // the folder it is joined to: listings come from the network and must not place files elsewhere.
    static void requireContainedPaths(const std::vector<RemoteFile> &files, const std::optional<std::string> &subPath);
private:
    // The arguments of loadWithRecovery other than its load step.
    struct RecoveryRequest {
        Repo repo;
        const std::filesystem::path &directory;
        const std::set<std::string> &requiredFiles;
        const std::optional<std::string> &variant;
        const DownloadConfig &config;
        const DownloadProgressHandler &progressHandler;
        platform::net::HTTPClient *session;
        const platform::CancellationToken &cancellation;
    };

    static void runWithRecovery(const RecoveryRequest &request, const std::function<void()> &load);
};

} // namespace sonvale
