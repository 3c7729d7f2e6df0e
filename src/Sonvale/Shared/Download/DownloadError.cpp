/*
 * Builds the errors of downloads and of the model store, and classifies one group of failures. The
 * factories compose the full message first, then move their arguments into the payload members
 * that the accessors read; the members a kind doesn't use keep their defaults. httpStatusError()
 * makes the cause that downloadFailed() can wrap, and storeWriteRefusal() walks such chains of
 * causes the other way, from the outer error inwards.
 */
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/StringUtils.hpp"

#include <cmath>
#include <system_error>

namespace sonvale {

DownloadError::DownloadError(DownloadErrorCode code, std::string message, std::exception_ptr underlying)
    : platform::Error(kDomain, static_cast<int>(code), std::move(message), std::move(underlying)) {}

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
    // The message is built before `message` is moved into the payload; the other order would leave
    // the text without it.
    DownloadError error(DownloadErrorCode::rateLimited, "Hugging Face rate limit encountered: " + message);
    error.statusCode_ = statusCode;
    error.detail_ = std::move(message);
    return error;
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
    // `underlying` is copied, not moved: the order in which arguments are evaluated is
    // unspecified, so a move could empty it before describe() reads it.
    DownloadError error(DownloadErrorCode::downloadFailed,
                        "Failed to download " + path + ": " + platform::describe(underlying), underlying);
    error.subject_ = std::move(path);
    return error;
}

DownloadError DownloadError::loadFailed(std::string path, std::exception_ptr underlying) {
    DownloadError error(DownloadErrorCode::downloadFailed,
                        "Failed to load " + path + ": " + platform::describe(underlying), underlying);
    error.subject_ = std::move(path);
    return error;
}

DownloadError DownloadError::modelNotFound(std::string path) {
    DownloadError error(DownloadErrorCode::modelNotFound, "Model file not found: " + path);
    error.subject_ = std::move(path);
    return error;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    DownloadError error(DownloadErrorCode::htmlErrorResponse, "HuggingFace returned HTML instead of JSON for " + path +
                                                                  " (rate limit or server issue): " + snippet);
    error.subject_ = std::move(path);
    error.detail_ = std::move(snippet);
    return error;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    DownloadError error(DownloadErrorCode::invalidArtifact,
                        "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to cache it.");
    error.subject_ = std::move(path);
    error.detail_ = std::move(reason);
    return error;
}

DownloadError DownloadError::stalled(std::string path, double window) {
    // The text shows whole seconds, so 90.7 reads as 90s, while window() returns the exact value.
    const auto wholeSeconds = static_cast<long long>(std::trunc(window));
    DownloadError error(DownloadErrorCode::stalled, "Download of " + path + " stalled (no meaningful progress for " +
                                                        std::to_string(wholeSeconds) + "s); cancelled for retry.");
    error.subject_ = std::move(path);
    error.window_ = window;
    return error;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    DownloadError error(DownloadErrorCode::networkDisabled, "Sonvale offline mode: " + operation + " blocked");
    error.detail_ = std::move(operation);
    return error;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    DownloadError error(DownloadErrorCode::modelMissing,
                        "Sonvale offline mode: required models missing for " + repo + ": " + StringUtils::joined(missing, ", "));
    error.subject_ = std::move(repo);
    error.missing_ = std::move(missing);
    return error;
}

DownloadError DownloadError::invalidResponse() {
    return DownloadError(DownloadErrorCode::invalidResponse, "Received an invalid response from Hugging Face.");
}

std::exception_ptr httpStatusError(int statusCode) {
    return std::make_exception_ptr(
        platform::Error(kHTTPErrorDomain, statusCode,
                        "The operation couldn\u2019t be completed. (HTTP error " + std::to_string(statusCode) + ".)"));
}

std::optional<std::string> storeWriteRefusal(const std::exception_ptr &failure) {
    if (!failure)
        return std::nullopt;
    try {
        // An exception_ptr can't be inspected directly, so it is rethrown here and sorted by type
        // in the handlers below.
        std::rethrow_exception(failure);
    } catch (const std::system_error &error) {
        const auto code = error.code();
        // Comparing with std::errc works across error categories, and
        // std::filesystem::filesystem_error arrives here too, since it derives from
        // std::system_error.
        if (code == std::errc::read_only_file_system || code == std::errc::permission_denied ||
            code == std::errc::operation_not_permitted)
            return error.what();
    } catch (const platform::Error &error) {
        // Follows the chain one level per call: a downloadFailed that wraps a permission error
        // yields the text of the permission error, not that of the wrapper.
        if (error.underlying())
            return storeWriteRefusal(error.underlying());
    } catch (...) {
    }
    // Reached by other system errors, by platform errors without a cause and by foreign exception
    // types, which the last handler swallows.
    return std::nullopt;
}

} // namespace sonvale
