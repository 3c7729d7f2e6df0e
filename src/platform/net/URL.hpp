#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sonvale::platform::net {

// An absolute http(s)-style address taken apart. Parsing is strict: spaces, a missing scheme or a
// malformed authority make the text no URL at all.
struct URL {
    std::string text;   // as given
    std::string scheme; // lower case
    std::string host;   // lower case; an IPv6 literal keeps its brackets
    int port = 0;       // the explicit port, else the scheme's default (0 when it has none)
    std::string path;   // with the query, if any

    static std::optional<URL> parse(std::string_view text);

    // 127.0.0.0/8, ::1 and "localhost".
    bool isLoopback() const;
    // Same scheme, host and port: the boundary credentials must not cross.
    bool sameOrigin(const URL &other) const {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};

} // namespace sonvale::platform::net
