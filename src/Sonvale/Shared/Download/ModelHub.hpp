#pragma once

#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/Download/DownloadConfig.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "Sonvale/Shared/Download/HFTreeLister.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/net/HTTPClient.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sonvale {

class AppLogger;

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

    // ---- Cache clearing (ModelHubCache.cpp)

    // Deletes the repository's folder below `directory`; never fails.
    static void clearCache(Repo repo, const std::filesystem::path &directory);
    // Deletes the default model store and the speech-synthesis cache root; never fails.
    static void clearAllCaches();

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
};

} // namespace sonvale
