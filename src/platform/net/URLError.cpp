/*
 * Turns a URL-loading code into fixed English text and builds the exception around it. The
 * constructor gives the base class the domain, the code as an integer and that text, so the number
 * stays available to callers that classify failures.
 */
#include "platform/net/URLError.hpp"

namespace sonvale::platform::net {

// badURL and unsupportedURL share one text, so only the code tells them apart. The switch has no
// default, which lets a compiler warn when a new enumerator lacks its case.
const char *URLError::standardText(URLErrorCode code) {
    switch (code) {
    case URLErrorCode::cancelled:
        return "cancelled";
    case URLErrorCode::badURL:
        return "unsupported URL";
    case URLErrorCode::timedOut:
        return "The request timed out.";
    case URLErrorCode::unsupportedURL:
        return "unsupported URL";
    case URLErrorCode::cannotFindHost:
        return "A server with the specified hostname could not be found.";
    case URLErrorCode::cannotConnectToHost:
        return "Could not connect to the server.";
    case URLErrorCode::networkConnectionLost:
        return "The network connection was lost.";
    case URLErrorCode::dnsLookupFailed:
        return "The DNS lookup failed.";
    case URLErrorCode::httpTooManyRedirects:
        return "too many HTTP redirects";
    case URLErrorCode::resourceUnavailable:
        return "The requested resource is unavailable.";
    case URLErrorCode::notConnectedToInternet:
        return "The Internet connection appears to be offline.";
    case URLErrorCode::badServerResponse:
        return "The server returned a bad response.";
    case URLErrorCode::cannotDecodeContentData:
        return "The data could not be decoded.";
    case URLErrorCode::secureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case URLErrorCode::serverCertificateUntrusted:
        return "The certificate for this server is invalid.";
    case URLErrorCode::unknown:
        break;
    }
    // Reached for unknown and for an integer cast to the enum that matches no case.
    return "An unknown error occurred.";
}

// With the detail "no reply", timedOut reads "The request timed out. (no reply)"; an empty detail
// adds no parentheses.
URLError::URLError(URLErrorCode code, const std::string &detail)
    : Error(kURLErrorDomain, static_cast<int>(code),
            detail.empty() ? standardText(code) : std::string(standardText(code)) + " (" + detail + ")") {}

} // namespace sonvale::platform::net
