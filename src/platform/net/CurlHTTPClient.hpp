#pragma once

#include "platform/net/HTTPClient.hpp"

#include <optional>
#include <string>

namespace sonvale::platform::net {

// The proxies of a session, one per scheme of the requested address.
struct ProxyConfiguration {
    struct Endpoint {
        std::string host;
        int port = 0;
    };
    std::optional<Endpoint> https;
    std::optional<Endpoint> http;
};

// An HTTP session on libcurl. Every instance shares the process's connection cache, DNS cache and TLS
// sessions, so short requests to one host reuse connections. Redirects (http and https only, at most
// 20) are followed; credentials set in "Authorization" are dropped when a redirect leaves the
// request's scheme, host or port. Proxy variables of the environment are never read here: only the
// given configuration applies, and loopback addresses are always reached directly.
class CurlHTTPClient : public HTTPClient {
public:
    explicit CurlHTTPClient(std::optional<ProxyConfiguration> proxies = std::nullopt);

    HTTPResponse send(const HTTPRequest &request, const HTTPBodySink &sink,
                      const CancellationToken &cancellation = {}) override;

    static constexpr long kMaximumRedirects = 20;

private:
    std::optional<ProxyConfiguration> proxies_;
};

} // namespace sonvale::platform::net
