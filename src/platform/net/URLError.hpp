#pragma once

#include "platform/core/Error.hpp"

namespace sonvale::platform::net {

// Transport failures carry the URL-loading codes that callers (the retry policy above all) classify,
// whatever the HTTP library underneath reported.
inline constexpr const char *kURLErrorDomain = "NSURLErrorDomain";

enum class URLErrorCode : int {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    dnsLookupFailed = -1006,
    httpTooManyRedirects = -1007,
    resourceUnavailable = -1008,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    cannotDecodeContentData = -1016,
    secureConnectionFailed = -1200,
    serverCertificateUntrusted = -1202,
};

class URLError : public Error {
public:
    // `detail`, when given, follows the code's standard text to say what the library saw.
    explicit URLError(URLErrorCode code, const std::string &detail = {});
    URLErrorCode errorCode() const noexcept { return static_cast<URLErrorCode>(code()); }

    static const char *standardText(URLErrorCode code);
};

} // namespace sonvale::platform::net
