#pragma once

#include "Sonvale/Shared/Download/DownloadConfig.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "Sonvale/Shared/Download/RemoteFile.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/net/HTTPMessage.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sonvale {

namespace platform::net {
class HTTPClient;
}

// Moves one hub file to disk so that a broken transfer continues where it stopped. The bytes grow in
// a partial file; the validator of the response that began it ("ETag" when strong, else
// "Last-Modified") is kept beside it with ".etag" appended; a later attempt asks only for the missing
// tail, and only while the server's copy is unchanged. A watchdog cancels a transfer that stops
// moving, and the finished file is checked (size, HTML error pages, content digest) before it is
// handed back. Transient failures never delete the bytes already received.
class FileDownloader {
public:
    FileDownloader() = delete;

    using ResponseHook = std::function<void(const platform::net::HTTPResponse &)>;

    struct Options {
        // Default: a file named by a random UUID with ".partial" in $TMPDIR (else /tmp).
        std::optional<std::filesystem::path> partialFile;
        ByteCallback onProgress;
        int maxAttempts = 4;
        double minBackoff = 1.0;
        DownloadConfig config;
        // Default: the hub's shared session.
        platform::net::HTTPClient *session = nullptr;
        // What the listing says the content is; a complete file must match it.
        std::optional<RemoteFile::ContentID> contentID;
        platform::CancellationToken cancellation;
    };

    // Fetches `request` (address, token and time-out set by the caller) under the retry policy and
    // returns the partial file, now complete; the caller moves it to its final name. `path` names
    // the file in messages; `expectedSize` is the listed size, 0 or less when unknown.
    static std::filesystem::path download(const platform::net::HTTPRequest &request, const std::string &path,
                                          std::int64_t expectedSize, const Options &options);

    struct StreamOptions {
        std::int64_t resumeOffset = 0;
        std::int64_t minStallBytes = 0;
        double stallWindow = 0.0;
        platform::net::HTTPClient *session = nullptr;
        ByteCallback onProgress;
        // Runs for the response before anything is written.
        ResponseHook onResponse;
        // When set, receives the SHA-256 of a body that a successful transfer wrote from byte 0,
        // computed as the bytes landed.
        std::function<void(const std::string &)> onBodySHA256;
        platform::CancellationToken cancellation;
    };

    // One transfer: a 2xx body goes into `to` (206 appends at `resumeOffset`, any other 2xx starts it
    // anew), other statuses are returned with their bodies dropped.
    static platform::net::HTTPResponse streamDownload(const platform::net::HTTPRequest &request,
                                                      const std::filesystem::path &to, const std::string &path,
                                                      const StreamOptions &options);

    // The whole body of a small file, with the checks, retries and failures of ModelHub::fetchFile.
    static std::string fetchData(const std::string &url, const std::string &description, int maxAttempts,
                                 double minBackoff, const platform::CancellationToken &cancellation = {});

    // Throws DownloadError::invalidArtifact for an HTML answer, an empty file, a body that begins
    // with HTML markup, or a size other than `expectedSize` (when above 0).
    static void validateDownloadedArtifact(const std::filesystem::path &at, const platform::net::HTTPResponse *response,
                                           const std::string &path, std::int64_t expectedSize);
};

} // namespace sonvale
