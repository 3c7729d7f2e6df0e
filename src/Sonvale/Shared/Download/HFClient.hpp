#pragma once

#include "platform/net/HTTPClient.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sonvale {

// What every conversation with the model hub shares: the process's one HTTP session, the access
// token from the environment, authorised requests, the readers of the "Link" and "Retry-After"
// headers and of HTML bodies, and the process-wide offline switch.
class HFClient {
public:
    HFClient() = delete;

    // Made on first use with the catalogue's proxy settings and kept for the life of the process.
    static platform::net::HTTPClient &session();

    // When on, every network step of the hub layer refuses before touching the network.
    static bool offlineMode();
    static void setOfflineMode(bool offline);

    // The first of HF_TOKEN, HUGGING_FACE_HUB_TOKEN and HUGGINGFACEHUB_API_TOKEN that is set, exactly
    // as set (an empty value included, hiding the later ones). Read at every call; never logged.
    static std::optional<std::string> huggingFaceToken();

    // A GET of `url` with that time-out (seconds) and, when there is a token and the address may
    // receive it, "Authorization: Bearer <token>". No other header is set.
    static platform::net::HTTPRequest authorizedRequest(const std::string &url, double timeout);
    // Whether the token may be sent to `url`: only to the configured hub's own scheme, host and port,
    // and only over https (plain http is accepted for a loopback hub, as in tests).
    static bool mayReceiveToken(std::string_view url);

    // The address of the "Link" header's entry whose relation includes "next", or none.
    static std::optional<std::string> nextPageURL(const platform::net::HTTPResponse &response);
    // The wait in seconds (never negative) that "Retry-After" asks for, as a number or an HTTP date
    // measured from `now`; none when the header is absent or unreadable.
    static std::optional<double>
    retryAfter(const platform::net::HTTPResponse &response,
               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
    // Whether the body's first 512 bytes begin an HTML or XML document.
    static bool looksLikeHTML(std::string_view body);
    // Throws DownloadError::htmlErrorResponse for a body meant to be JSON that is an HTML page (any
    // body whose first non-blank character is "<").
    static void validateJSONResponse(std::string_view body, const std::string &path);
};

} // namespace sonvale
