#pragma once

#include "platform/core/Error.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace sonvale {

enum class DownloadErrorCode {
    rateLimited = 1,
    downloadFailed,
    modelNotFound,
    htmlErrorResponse,
    invalidArtifact,
    stalled,
    networkDisabled,
    modelMissing,
    invalidResponse,
};

// Failures of downloads and of the model store, each with its fixed message. Which ones are worth
// another attempt is the retry policy's decision.
class DownloadError : public platform::Error {
public:
    static constexpr const char *kDomain = "Sonvale.DownloadError";

    static DownloadError rateLimited(int statusCode, std::string message);
    // `underlying` is the failure itself; its description ends the message.
    static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
    // A store folder that could not be loaded for a reason of the store's (its lock, what a killed run
    // left): of kind downloadFailed, so that callers judge it alike, but saying that a load failed.
    static DownloadError loadFailed(std::string path, std::exception_ptr underlying);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    static DownloadError invalidArtifact(std::string path, std::string reason);
    static DownloadError stalled(std::string path, double window);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    static DownloadError invalidResponse();

    DownloadErrorCode errorCode() const noexcept { return static_cast<DownloadErrorCode>(code()); }

    // The payload; members that the case does not carry are empty or zero.
    int statusCode() const noexcept { return statusCode_; }
    // The file's path, or the repository for `modelMissing`.
    const std::string &path() const noexcept { return subject_; }
    const std::string &repo() const noexcept { return subject_; }
    // The rate-limit message, the HTML snippet, the artifact's reason or the blocked operation.
    const std::string &detail() const noexcept { return detail_; }
    const std::string &operation() const noexcept { return detail_; }
    const std::string &reason() const noexcept { return detail_; }
    const std::string &snippet() const noexcept { return detail_; }
    double window() const noexcept { return window_; }
    const std::vector<std::string> &missing() const noexcept { return missing_; }

private:
    DownloadError(DownloadErrorCode code, std::string message, std::exception_ptr underlying = nullptr);

    int statusCode_ = 0;
    std::string subject_;
    std::string detail_;
    double window_ = 0.0;
    std::vector<std::string> missing_;
};

// The domain of errors that stand for an HTTP status; the code is the status.
inline constexpr const char *kHTTPErrorDomain = "HTTP";

// An error of domain "HTTP" whose code is `statusCode`, as the underlying failure of `downloadFailed`.
std::exception_ptr httpStatusError(int statusCode);

// Why the store could not be written, when `failure` (or a failure it wraps) is a file-system failure of
// a store the process may not write there: a read-only file system, or a permission refused (its lock
// file among them). Empty for any other failure.
std::optional<std::string> storeWriteRefusal(const std::exception_ptr &failure);

} // namespace sonvale
