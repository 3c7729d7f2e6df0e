/*
 * Collects a streamed response in memory by running send() with a sink that appends each chunk to
 * the body.
 */
#include "platform/net/HTTPClient.hpp"

namespace sonvale::platform::net {

HTTPResult HTTPClient::fetch(const HTTPRequest &request, const CancellationToken &cancellation) {
    HTTPResult result;
    HTTPBodySink sink;
    sink.onData = [&](std::string_view chunk) { result.body.append(chunk); };
    result.response = send(request, sink, cancellation);
    return result;
}

} // namespace sonvale::platform::net
