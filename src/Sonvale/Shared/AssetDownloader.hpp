#pragma once

#include "platform/core/CancellationToken.hpp"
#include "platform/core/Error.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace sonvale {

class AppLogger;
namespace platform::net {
class HTTPClient;
}

// Fetches one resource file (a lexicon, a dictionary, a small model asset) from a fixed address to a
// fixed place on disk, once, in one request: no partial files, retries or stall watchdog. The caller
// chooses the HTTP session and the logger.
class AssetDownloader {
public:
    AssetDownloader() = delete;

    // Puts fetched bytes at the destination.
    using DataWriter = std::function<void(const std::string &bytes, const std::filesystem::path &destination)>;
    // Moves a downloaded temporary file to the destination.
    using FileMover =
        std::function<void(const std::filesystem::path &temporary, const std::filesystem::path &destination)>;

    struct TransferMode {
        enum class Kind { data, file };
        Kind kind = Kind::data;
        DataWriter writer; // for `data`; empty: the default writer
        FileMover mover;   // for `file`; empty: the default mover

        // The body is fetched into memory and handed to the writer.
        static TransferMode data(DataWriter writer = defaultDataWriter());
        // The body is streamed into a temporary file beside the destination, which the mover puts in place.
        static TransferMode file(FileMover mover = defaultFileMover());
    };

    struct Descriptor {
        std::string description; // the asset's name in logs and messages
        std::string remoteURL;
        std::filesystem::path destinationURL;
        bool skipIfExists = true;
        TransferMode transferMode;
    };

    enum class ErrorCode { invalidResponse = 1 };

    class Error : public platform::Error {
    public:
        static constexpr const char *kDomain = "Sonvale.AssetDownloader.Error";
        // "Unexpected response (status <code>) while downloading <description>"; the code is -1 when
        // the answer was not HTTP.
        Error(std::string description, int statusCode);
        ErrorCode errorCode() const noexcept { return ErrorCode::invalidResponse; }
        int statusCode() const noexcept { return statusCode_; }

    private:
        int statusCode_;
    };

    // Writes atomically, replacing any existing file.
    static const DataWriter &defaultDataWriter();
    // Deletes whatever is at the destination, then moves the temporary file there.
    static const FileMover &defaultFileMover();

    // The destination, downloaded unless `skipIfExists` finds something there already. Refuses in
    // offline mode, and refuses an empty or HTML body (an error page served with a success status)
    // rather than keeping it for ever; a refused or failed transfer leaves the destination untouched.
    static std::filesystem::path ensure(const Descriptor &descriptor, platform::net::HTTPClient &session,
                                        const AppLogger &logger, const platform::CancellationToken &cancellation = {});

    // Removes the temporary files that transfers to `destination` left beside it when their process was
    // killed midway; true when there was one. The caller makes sure that no transfer to it runs meanwhile
    // (it holds the store lock of its folder). Failures are logged.
    static bool removeLeftoverTemporaryFiles(const std::filesystem::path &destination, const AppLogger &logger);
    // Whether such a temporary file lies beside `destination`.
    static bool hasLeftoverTemporaryFiles(const std::filesystem::path &destination);

    // The body of one GET of `url`; any non-2xx answer throws Error.
    static std::string fetchData(const std::string &url, const std::string &description,
                                 platform::net::HTTPClient &session, const AppLogger &logger,
                                 const platform::CancellationToken &cancellation = {});
};

} // namespace sonvale
