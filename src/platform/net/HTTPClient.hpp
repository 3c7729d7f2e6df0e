#pragma once

#include "platform/core/CancellationToken.hpp"
#include "platform/net/HTTPMessage.hpp"

#include <functional>
#include <string_view>

namespace sonvale::platform::net {

// Receives one response as it arrives: the final response's head once (after any redirects), then
// its body in chunks. Anything either callback throws aborts the transfer and reaches the caller of
// send().
struct HTTPBodySink {
    std::function<void(const HTTPResponse &)> onResponse;
    std::function<void(std::string_view chunk)> onData;
};

// An HTTP session. Statuses of every kind are ordinary responses; only transport failures throw, as
// URLError (cancellation through the token gives URLErrorCode::cancelled).
class HTTPClient {
public:
    virtual ~HTTPClient() = default;

    // Streams the response to `sink` and returns its head when the body is complete.
    virtual HTTPResponse send(const HTTPRequest &request, const HTTPBodySink &sink,
                              const CancellationToken &cancellation = {}) = 0;

    // The whole response in memory.
    HTTPResult fetch(const HTTPRequest &request, const CancellationToken &cancellation = {});
};

} // namespace sonvale::platform::net
