/*
 * Resolves the hub's base address, applies overrides, joins and checks addresses, and reads proxy
 * variables. The settings live in one mutex-guarded object that getters copy from and setters move
 * into. The model builders fetch the base, map the repository path and pass the joined text
 * through checkedURL(), which throws if the parser rejects it; dataset paths skip the mapping. The
 * same parser reads proxy addresses, where a rejected text is logged and skipped instead.
 */
#include "Sonvale/ModelRegistry.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "platform/core/EnvironmentValue.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace sonvale {

namespace {

// ---- State

struct RegistryState {
    std::mutex mutex;
    std::optional<std::string> callerBaseURL;
    ModelRegistry::Overrides repoOverrides;
    ModelRegistry::Overrides revisionOverrides;
};

// Built on first use, so a call during static initialisation still finds a live object. The mutex
// is not recursive: code holding it must not call a getter or setter.
RegistryState &state() {
    static RegistryState instance;
    return instance;
}

const AppLogger &logger() {
    static const AppLogger instance("ModelRegistry");
    return instance;
}

// ---- URL syntax (RFC 3986 URI references; anything else is rejected, nothing is repaired)

bool isUnreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool isSubDelimiter(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// '%' is absent from this set: consistsOf() handles it apart as an escape, and
// percentEncodedPath() relies on its absence to turn a literal '%' into %25.
bool isPathCharacter(char c) {
    return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/';
}

bool isQueryCharacter(char c) {
    return isPathCharacter(c) || c == '?';
}

bool isUserInfoCharacter(char c) {
    return isUnreserved(c) || isSubDelimiter(c) || c == ':';
}

bool isHostCharacter(char c) {
    return isUnreserved(c) || isSubDelimiter(c);
}

bool isIpLiteralCharacter(char c) {
    return isUnreserved(c) || isSubDelimiter(c) || c == ':';
}

// True when every byte is allowed or starts a complete %XX escape.
bool consistsOf(std::string_view text, bool (*allowed)(char)) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // The bound is tested first, so a cut-off escape never reads past the end: "%4" has i
            // + 2 = 2 and size 2 and is rejected, while "%41" passes.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
        } else if (!allowed(text[i])) {
            return false;
        }
    }
    return true;
}

bool isScheme(std::string_view text) {
    if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')))
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '+' || c == '-' || c == '.';
    });
}

struct Authority {
    std::string_view host;
    std::optional<std::string_view> port; // none: no ":" after the host
};

std::optional<Authority> parseAuthority(std::string_view text) {
    const auto at = text.rfind('@');
    if (at != std::string_view::npos && !consistsOf(text.substr(0, at), isUserInfoCharacter))
        return std::nullopt;
    const auto hostAndPort = at == std::string_view::npos ? text : text.substr(at + 1);
    Authority authority;
    std::string_view afterHost;
    // Brackets shield the colons of an IPv6 address: "[::1]:8080" gives host "[::1]", brackets
    // kept, and leaves ":8080" for the port check.
    if (hostAndPort.starts_with('[')) {
        const auto close = hostAndPort.find(']');
        if (close == std::string_view::npos || !consistsOf(hostAndPort.substr(1, close - 1), isIpLiteralCharacter))
            return std::nullopt;
        authority.host = hostAndPort.substr(0, close + 1);
        afterHost = hostAndPort.substr(close + 1);
    } else {
        const auto colon = hostAndPort.find(':');
        authority.host = hostAndPort.substr(0, colon);
        afterHost = colon == std::string_view::npos ? std::string_view() : hostAndPort.substr(colon);
        if (!consistsOf(authority.host, isHostCharacter))
            return std::nullopt;
    }
    if (afterHost.empty())
        return authority;
    // Only ":" and digits may follow the host, so "[::1]x" fails here. A bare "host:" passes with
    // a port that is present but empty, which proxyEndpoint() turns down later.
    if (afterHost[0] != ':' || !std::all_of(afterHost.begin() + 1, afterHost.end(), isDigit))
        return std::nullopt;
    authority.port = afterHost.substr(1);
    return authority;
}

struct ParsedURL {
    std::optional<Authority> authority; // none: the URL has no "//" part
};

std::optional<ParsedURL> parseURL(std::string_view text) {
    // The fragment is cut off before the query is looked for, since a '?' after '#' belongs to the
    // fragment.
    const auto hash = text.find('#');
    if (hash != std::string_view::npos && !consistsOf(text.substr(hash + 1), isQueryCharacter))
        return std::nullopt;
    auto rest = text.substr(0, hash);
    const auto question = rest.find('?');
    if (question != std::string_view::npos && !consistsOf(rest.substr(question + 1), isQueryCharacter))
        return std::nullopt;
    rest = rest.substr(0, question);

    const auto colon = rest.find(':');
    // A colon marks a scheme only before the first slash; npos compares as the largest value, so a
    // text with no slash counts too. "a/b:c" is a plain path, while "localhost:8080" reads as
    // scheme "localhost" with no authority.
    if (colon != std::string_view::npos && colon < rest.find('/')) {
        if (!isScheme(rest.substr(0, colon)))
            return std::nullopt;
        rest = rest.substr(colon + 1);
    }
    ParsedURL parsed;
    if (rest.starts_with("//")) {
        rest = rest.substr(2);
        // Without a path, find gives npos; clamping it to the size lets the later substr return an
        // empty rest instead of throwing out_of_range.
        const auto pathStart = std::min(rest.find('/'), rest.size());
        parsed.authority = parseAuthority(rest.substr(0, pathStart));
        if (!parsed.authority)
            return std::nullopt;
        rest = rest.substr(pathStart);
    }
    if (!consistsOf(rest, isPathCharacter))
        return std::nullopt;
    return parsed;
}

std::string checkedURL(std::string text) {
    if (!parseURL(text))
        throw ModelRegistry::Error(std::move(text));
    return text;
}

// ---- Overrides

// The override whose key is the longest one equal to `path` or followed by "/" at its start.
std::optional<std::pair<std::string, std::string>> longestMatch(const ModelRegistry::Overrides &overrides,
                                                                std::string_view path) {
    std::vector<const ModelRegistry::Overrides::value_type *> byLength;
    for (const auto &entry : overrides)
        byLength.push_back(&entry);
    // Longest first makes the first hit the answer. With keys "org" and "org/a", the path
    // "org/a/b" takes "org/a", while "org/ab" fails it, as path[5] is 'b', and falls back to
    // "org". Two different keys of one length cannot both start the same path, so ties do not
    // matter.
    std::stable_sort(byLength.begin(), byLength.end(),
                     [](const auto *a, const auto *b) { return a->first.size() > b->first.size(); });
    for (const auto *entry : byLength) {
        const auto &key = entry->first;
        if (path == key || (path.starts_with(key) && path.size() > key.size() && path[key.size()] == '/'))
            return *entry;
    }
    return std::nullopt;
}

// ---- Proxies

constexpr int kHighestPort = 65535;

// The proxy text with anything before the host's "@" hidden: a proxy variable often carries a user
// name and a password, and a log must not.
std::string withoutUserInfo(std::string_view text) {
    const auto schemeEnd = text.find("://");
    const auto authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const auto at = text.rfind('@');
    if (at == std::string_view::npos || at < authorityStart)
        return std::string(text);
    return std::string(text.substr(0, authorityStart)) + "***" + std::string(text.substr(at));
}

std::optional<ProxySettings::Endpoint> proxyEndpoint(std::string_view text) {
    const auto parsed = parseURL(text);
    // Stricter than parseURL(): host and port must both be there. parseAuthority() has already
    // checked the digits, and five of them reach at most 99999, so stoi can neither throw nor
    // overflow before the range test.
    if (!parsed || !parsed->authority || parsed->authority->host.empty() || !parsed->authority->port ||
        parsed->authority->port->empty() || parsed->authority->port->size() > 5)
        return std::nullopt;
    const int port = std::stoi(std::string(*parsed->authority->port));
    if (port > kHighestPort)
        return std::nullopt;
    return ProxySettings::Endpoint{std::string(parsed->authority->host), port};
}

// Merges rather than replaces: each parsed result holds one scheme only, so the second variable
// leaves the first one's proxy in place, and an unset or rejected variable changes nothing.
void addProxy(ProxySettings &settings, const char *variable, std::string_view type) {
    const auto value = platform::environmentValue(variable);
    if (!value)
        return;
    const auto parsed = ModelRegistry::parseProxyURL(*value, type);
    if (!parsed)
        return;
    if (parsed->https)
        settings.https = parsed->https;
    if (parsed->http)
        settings.http = parsed->http;
}

} // namespace

// The base class is initialised before the member, so the message is built from the text before it
// is moved away.
ModelRegistry::Error::Error(std::string rejectedText)
    : platform::Error("Sonvale.ModelRegistry", static_cast<int>(ErrorCode::invalidURL),
                      "Invalid URL construction: " + rejectedText),
      rejectedText_(std::move(rejectedText)) {}

std::string ModelRegistry::baseURL() {
    {
        // The address is copied out under the lock, and the block releases it before the
        // environment is read.
        std::lock_guard guard(state().mutex);
        if (state().callerBaseURL)
            return *state().callerBaseURL;
    }
    if (auto value = platform::environmentValue("REGISTRY_URL"))
        return *value;
    if (auto value = platform::environmentValue("MODEL_REGISTRY_URL"))
        return *value;
    return std::string(defaultBaseURL);
}

void ModelRegistry::setBaseURL(std::string url) {
    std::lock_guard guard(state().mutex);
    state().callerBaseURL = std::move(url);
}

void ModelRegistry::clearBaseURL() {
    std::lock_guard guard(state().mutex);
    state().callerBaseURL.reset();
}

ModelRegistry::Overrides ModelRegistry::repoOverrides() {
    std::lock_guard guard(state().mutex);
    return state().repoOverrides;
}

void ModelRegistry::setRepoOverrides(Overrides overrides) {
    std::lock_guard guard(state().mutex);
    state().repoOverrides = std::move(overrides);
}

ModelRegistry::Overrides ModelRegistry::revisionOverrides() {
    std::lock_guard guard(state().mutex);
    return state().revisionOverrides;
}

void ModelRegistry::setRevisionOverrides(Overrides overrides) {
    std::lock_guard guard(state().mutex);
    state().revisionOverrides = std::move(overrides);
}

// mapRevision() is not applied here; a caller wanting revision overrides passes its result as
// `revision`. A space in the file path throws, so such paths go through percentEncodedPath()
// first.
std::string ModelRegistry::resolveModel(std::string_view repoPath, std::string_view filePath,
                                        std::string_view revision) {
    return checkedURL(baseURL() + "/" + mapRepoPath(repoPath) + "/resolve/" + std::string(revision) + "/" +
                      std::string(filePath));
}

std::string ModelRegistry::apiModels(std::string_view repoPath, std::string_view path) {
    return checkedURL(baseURL() + "/api/models/" + mapRepoPath(repoPath) + "/" + std::string(path));
}

std::string ModelRegistry::apiDatasets(std::string_view datasetPath, std::string_view path) {
    return checkedURL(baseURL() + "/api/datasets/" + std::string(datasetPath) + "/" + std::string(path));
}

std::string ModelRegistry::resolveDataset(std::string_view datasetPath, std::string_view filePath,
                                          std::string_view revision) {
    return checkedURL(resolveDatasetBase(datasetPath, revision) + "/" + std::string(filePath));
}

std::string ModelRegistry::resolveDatasetBase(std::string_view datasetPath, std::string_view revision) {
    return baseURL() + "/datasets/" + std::string(datasetPath) + "/resolve/" + std::string(revision);
}

// Encode a raw path once only: "a b" becomes "a%20b", and a second pass would make that "a%2520b".
std::string ModelRegistry::percentEncodedPath(std::string_view path) {
    constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (const char c : path) {
        if (isPathCharacter(c)) {
            encoded += c;
        } else {
            // char may be signed; without the cast, a byte such as 0xE9 could be negative and its
            // shift would index before the table. Here it gives 14 and 9, so "%E9".
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += hexDigits[byte >> 4];
            encoded += hexDigits[byte & 0x0f];
        }
    }
    return encoded;
}

std::string ModelRegistry::mapRepoPath(std::string_view path) {
    const auto match = longestMatch(repoOverrides(), path);
    if (!match)
        return std::string(path);
    // With "org/a" mapped to "mirror/x", the path "org/a/b" keeps "/b" and becomes "mirror/x/b".
    // The result is not looked up again, so overrides do not chain.
    return match->second + std::string(path.substr(match->first.size()));
}

std::string ModelRegistry::mapRevision(std::string_view path, std::string_view defaultRevision) {
    const auto match = longestMatch(revisionOverrides(), path);
    return match ? match->second : std::string(defaultRevision);
}

std::optional<ProxySettings> ModelRegistry::configureProxySettings() {
    ProxySettings settings;
    addProxy(settings, "https_proxy", "HTTPS");
    addProxy(settings, "http_proxy", "HTTP");
    if (settings.empty())
        return std::nullopt;
    return settings;
}

std::optional<ProxySettings> ModelRegistry::parseProxyURL(std::string_view url, std::string_view type) {
    const auto endpoint = proxyEndpoint(url);
    if (!endpoint) {
        logger().warning("Invalid " + std::string(type) + " proxy URL: " + withoutUserInfo(url));
        return std::nullopt;
    }
    ProxySettings settings;
    // The match is exact, so another spelling such as "https" yields none, and without a warning.
    if (type == "HTTPS")
        settings.https = endpoint;
    else if (type == "HTTP")
        settings.http = endpoint;
    else
        return std::nullopt;
    logger().info("Configured " + std::string(type) + " proxy: " + endpoint->host + ":" +
                  std::to_string(endpoint->port));
    return settings;
}

} // namespace sonvale
