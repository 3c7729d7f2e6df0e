#pragma once

#include <optional>
#include <string>

namespace sonvale {

// The proxies the hub client's HTTP session goes through, one per scheme of the requested address.
// Only a host and a port are kept: credentials in a proxy variable are never carried over.
struct ProxySettings {
    struct Endpoint {
        std::string host;
        int port = 0;
        bool operator==(const Endpoint &) const = default;
    };

    std::optional<Endpoint> https;
    std::optional<Endpoint> http;

    bool empty() const { return !https && !http; }
    bool operator==(const ProxySettings &) const = default;
};

} // namespace sonvale
