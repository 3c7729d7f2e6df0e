/*
 * Takes an address apart with libcurl's URL parser and tells whether its host is this machine.
 * parse() stores the scheme and host in lower case, and isLoopback() relies on that when it
 * compares plain strings. The two deleters tie libcurl's allocations to a scope, so that the early
 * returns release them too.
 */
#include "platform/net/URL.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace sonvale::platform::net {

namespace {

struct HandleDeleter {
    void operator()(CURLU *handle) const { curl_url_cleanup(handle); }
};
struct TextDeleter {
    void operator()(char *text) const { curl_free(text); }
};

// An absent part and a libcurl failure both come back as none, so the caller picks the default.
std::optional<std::string> part(CURLU *handle, CURLUPart which, unsigned int flags = 0) {
    char *raw = nullptr;
    if (curl_url_get(handle, which, &raw, flags) != CURLUE_OK || raw == nullptr)
        return std::nullopt;
    std::unique_ptr<char, TextDeleter> owned(raw);
    return std::string(raw);
}

std::string lowerCased(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::optional<URL> URL::parse(std::string_view text) {
    std::unique_ptr<CURLU, HandleDeleter> handle(curl_url());
    if (!handle)
        return std::nullopt;
    // libcurl reads up to a terminating null, which a string_view need not have.
    const std::string owned(text);
    // Without a default scheme, a text that is not an absolute URL is refused.
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    URL url;
    url.text = owned;
    url.scheme = lowerCased(part(handle.get(), CURLUPART_SCHEME).value_or(""));
    url.host = lowerCased(part(handle.get(), CURLUPART_HOST).value_or(""));
    // An https address that names no port gives 443 here.
    const auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    url.port = port ? std::atoi(port->c_str()) : 0;
    url.path = part(handle.get(), CURLUPART_PATH).value_or("/");
    if (const auto query = part(handle.get(), CURLUPART_QUERY))
        url.path += "?" + *query;
    return url;
}

bool URL::isLoopback() const {
    if (host == "localhost" || host == "[::1]")
        return true;
    // A name such as "127.example.org" is not an address: only a real IPv4 literal counts.
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

} // namespace sonvale::platform::net
