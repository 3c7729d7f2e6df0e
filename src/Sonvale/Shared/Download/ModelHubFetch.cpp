/*
 * Fetches one hub file whole into memory, and offers a bare authorized request beside it.
 * fetchFile builds the request once, then gives the retry policy a closure that sends it and
 * passes the answer through acceptedBody, which yields the body or throws the error the policy
 * judges. fetchWithAuth makes a single request and returns the raw result, leaving status and
 * content to its caller. Both refuse offline mode before they build a request.
 */
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "Sonvale/Shared/StringUtils.hpp"

#include <algorithm>
#include <cctype>

namespace sonvale {

namespace {

using platform::net::HTTPRequest;
using platform::net::HTTPResult;

constexpr double kRequestTimeout = 1800.0;

void refuseWhenOffline(const std::string &operation) {
    if (HFClient::offlineMode())
        throw DownloadError::networkDisabled(operation);
}

// A rate limit, wrapped with the server's back-off when it names one.
[[noreturn]] void throwRateLimited(const HTTPResult &result, const std::string &description) {
    const int status = result.response.statusCode;
    auto error = DownloadError::rateLimited(status, "Rate limited while fetching " + description + " (HTTP " +
                                                        std::to_string(status) + ")");
    // Without a wait named by the server the plain error goes out, so the hint type appears only
    // when there is a delay to pass on.
    if (const auto wait = HFClient::retryAfter(result.response))
        throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(error), *wait);
    throw error;
}

// Turns one answer into its body, or into the failure the retry policy judges.
std::string acceptedBody(HTTPResult result, const std::string &description) {
    const int status = result.response.statusCode;
    // Zero or less is no HTTP status, so it is told apart before the range check reports it as a
    // failed download.
    if (status <= 0)
        throw DownloadError::invalidResponse();
    // These two must be caught before the range check below, which would throw them as plain
    // failures and lose the server's wait.
    if (status == 429 || status == 503)
        throwRateLimited(result, description);
    if (status < 200 || status > 299)
        throw DownloadError::downloadFailed(description, httpStatusError(status));
    // A success status can still carry a web page. Lowercasing and searching the whole value
    // catches "Text/HTML; charset=utf-8" too; an answer without the header is left to the body
    // check below.
    if (const auto type = result.response.header("Content-Type")) {
        const auto lowered = StringUtils::asciiLowercased(*type);
        if (lowered.find("text/html") != std::string::npos)
            throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + lowered);
    }
    if (result.body.empty())
        throw DownloadError::invalidArtifact(description, "empty file");
    if (HFClient::looksLikeHTML(result.body))
        throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
    return std::move(result.body);
}

} // namespace

std::string ModelHub::fetchFile(const std::string &url, const std::string &description, int maxAttempts,
                                double minBackoff, const platform::CancellationToken &cancellation) {
    const std::string operation = "fetchFile(" + description + ")";
    refuseWhenOffline(operation);
    const HTTPRequest request = HFClient::authorizedRequest(url, kRequestTimeout);
    return RetryPolicy::withRetry(
        description, maxAttempts, minBackoff, logger(),
        [&](int) {
            // The switch may have been turned on while the policy waited.
            refuseWhenOffline(operation);
            return acceptedBody(session().fetch(request, cancellation), description);
        },
        cancellation);
}

HTTPResult ModelHub::fetchWithAuth(const std::string &url, const platform::CancellationToken &cancellation) {
    refuseWhenOffline("fetchWithAuth(" + url + ")");
    return session().fetch(HFClient::authorizedRequest(url, kRequestTimeout), cancellation);
}

} // namespace sonvale
