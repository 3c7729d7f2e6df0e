#pragma once

#include "Sonvale/Shared/Download/RemoteFile.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/net/HTTPMessage.hpp"

#include <functional>
#include <string>
#include <vector>

namespace sonvale {

namespace platform::net {
class HTTPClient;
}

// Lists the files of a hub repository (or of one of its folders) at one revision: each folder's
// paginated listing page after page, descending into the folders the caller includes. Nothing is
// cached; every call lists anew.
class HFTreeLister {
public:
    HFTreeLister() = delete;

    // Called for every entry in page order: (path, true) for a folder, true meaning descend into it;
    // (path, false) for a file, true meaning list it.
    using Include = std::function<bool(const std::string &path, bool isDirectory)>;
    // One GET of a page address, answered whatever its status; never retried by the lister.
    using PageFetch = std::function<platform::net::HTTPResult(const std::string &url)>;

    // Hostile or broken listings cannot keep a call going for ever.
    static constexpr int kMaximumPages = 10000;
    static constexpr int kMaximumDepth = 64;

    // The included files in depth-first pre-order. `startingAt` is a folder path from the repository
    // root, empty for the root.
    static std::vector<RemoteFile> listTree(const std::string &repoRemotePath, const std::string &revision,
                                            const std::string &startingAt, const Include &include,
                                            const PageFetch &fetch);

    // The standard page fetch over `session`: refuses in offline mode, sends the hub's authorised
    // request (token only to the hub itself) and returns the whole answer.
    static PageFetch fetch(platform::net::HTTPClient &session, platform::CancellationToken cancellation = {});
};

} // namespace sonvale
