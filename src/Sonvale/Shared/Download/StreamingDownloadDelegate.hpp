#pragma once

#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/net/HTTPMessage.hpp"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sonvale {

namespace platform::net {
class HTTPClient;
}
namespace platform::crypto {
class Digest;
}

// One transfer of a file download: writes a 2xx body straight into the partial file (appending to a
// resumed one), reports bytes as they land, and cancels the transfer when less than `minStallBytes`
// arrived during a stall window. Used once, by FileDownloader::streamDownload.
class StreamingDownloadDelegate {
public:
    using ResponseHook = std::function<void(const platform::net::HTTPResponse &)>;
    using DigestHook = std::function<void(const std::string &)>;

    struct Settings {
        std::filesystem::path destination;
        // Bytes already in the destination that the request asked the server to skip.
        std::int64_t resumeOffset = 0;
        // The repository path, for messages.
        std::string path;
        // No watchdog runs unless both are above 0.
        std::int64_t minStallBytes = 0;
        double stallWindow = 0.0;
        ByteCallback onProgress;
        // Sees every response before anything is written.
        ResponseHook onResponse;
        // When set, the body of a transfer that writes the file from its first byte is hashed as it
        // lands, and a transfer that succeeds hands over the file's SHA-256 (lower-case hexadecimal),
        // sparing a second pass over the file.
        DigestHook onBodySHA256;
    };

    explicit StreamingDownloadDelegate(Settings settings);
    ~StreamingDownloadDelegate();
    StreamingDownloadDelegate(const StreamingDownloadDelegate &) = delete;
    StreamingDownloadDelegate &operator=(const StreamingDownloadDelegate &) = delete;

    // Sends the request and returns the response once its body is on disk. A stall throws
    // DownloadError::stalled, a cancelled caller platform::CancellationError; a failure to write the
    // file and transport failures come out as they are. The partial file stays in every case.
    platform::net::HTTPResponse run(platform::net::HTTPClient &session, const platform::net::HTTPRequest &request,
                                    const platform::CancellationToken &cancellation);

private:
    void responseReceived(const platform::net::HTTPResponse &response);
    void openDestination(const platform::net::HTTPResponse &response);
    void dataReceived(std::string_view chunk);
    void writeChunk(std::string_view chunk);
    void startWatchdog();
    void watch(std::stop_token stop);
    void checkStall();
    // Closes the file and stops the watchdog; returns the failure of the last flush, if any.
    std::exception_ptr finishTransfer();

    const Settings settings_;
    // Cancels the transfer: requested by the caller's cancellation, the watchdog or nobody.
    std::stop_source abort_;

    // The file's stdio buffer, and the running digest of a body written from byte 0; both belong to
    // the transfer's thread.
    std::vector<char> writeBuffer_;
    std::unique_ptr<platform::crypto::Digest> bodyDigest_;

    // Guards the fields below, shared by the transfer's thread and the watchdog.
    std::mutex mutex_;
    std::FILE *handle_ = nullptr;
    std::int64_t bytesWritten_ = 0;
    std::int64_t expectedTotal_ = -1;
    std::int64_t bytesAtWindowStart_ = 0;
    bool finished_ = false;
    bool stalled_ = false;

    // Last, so it stops before the state it reads goes away.
    std::jthread watchdog_;
};

} // namespace sonvale
