#pragma once

#include "Sonvale/Repo.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/net/HTTPClient.hpp"

#include <filesystem>
#include <string>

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
};

} // namespace sonvale
