/*
 * Builds requests for the model hub and interprets what it answers. authorizedRequest() attaches
 * the user's token only where mayReceiveToken() allows it, and session() hands out one client
 * shared by the whole process. The remaining methods work on a response that has already arrived:
 * nextPageURL() and retryAfter() parse headers by hand and give nothing for input they cannot
 * read, while validateJSONResponse() throws when an HTML page came in place of JSON. The state
 * kept between calls is the offline flag, the shared client and a cached C locale.
 */
#include "Sonvale/Shared/Download/HFClient.hpp"

#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "platform/net/CurlHTTPClient.hpp"
#include "platform/net/URL.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <locale.h>
#include <span>

namespace sonvale {

namespace {

// Bounds the work on a large body, since only this prefix is repaired, trimmed and lowercased. The
// cut counts bytes, so it can fall inside a multi-byte character.
constexpr std::size_t kSniffedErrorBytes = 512;
constexpr std::size_t kSnippetCharacters = 100;

std::atomic<bool> &offlineFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

platform::net::ProxyConfiguration::Endpoint endpoint(const ProxySettings::Endpoint &settings) {
    return {settings.host, settings.port};
}

// Read once, when session() builds its client; proxy settings changed after that do not reach it.
std::optional<platform::net::ProxyConfiguration> sessionProxies() {
    const auto settings = ModelRegistry::configureProxySettings();
    if (!settings)
        return std::nullopt;
    platform::net::ProxyConfiguration proxies;
    if (settings->https)
        proxies.https = endpoint(*settings->https);
    if (settings->http)
        proxies.http = endpoint(*settings->http);
    return proxies;
}

std::string asciiLowerCased(std::string_view text) {
    std::string lowered(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 are where char is signed.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

std::string_view trimmedOf(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

// ---- "Link"

bool relationIncludesNext(std::string_view loweredParameters) {
    // Expects lowercased input. The value may list several relations: rel="prev next" is unquoted
    // to prev next, then compared word by word, so "next" matches and "nextpage" would not.
    const auto rel = loweredParameters.find("rel=");
    if (rel == std::string_view::npos)
        return false;
    auto value = loweredParameters.substr(rel + 4);
    value = value.substr(0, value.find(';'));
    value = trimmedOf(trimmedOf(value, " \t"), "\"");
    while (!value.empty()) {
        const auto space = value.find(' ');
        if (value.substr(0, space) == "next")
            return true;
        if (space == std::string_view::npos)
            break;
        value.remove_prefix(space + 1);
    }
    return false;
}

// ---- "Retry-After"

std::optional<double> secondsFromNumber(const std::string &text) {
    // strtod skips leading white space by itself, so it is refused here to keep the match strict.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    // The user's locale may use a decimal comma, and "1.5" would then stop at the point. The
    // locale object is made once and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char *end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    // The number must fill the whole text; a date such as "Sun, ..." fails here and is left to
    // httpDate().
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return std::isnan(value) || value < 0 ? 0.0 : value;
}

int indexIn(std::span<const char *const> names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (name == names[i])
            return static_cast<int>(i);
    return -1;
}

// Takes at most maxDigits digits, which also keeps the int from overflowing with the widths used
// below. With a limit of 2, "123" yields 12 and leaves the 3 for the next literal to reject. The
// position moves even when the result is false.
bool readNumber(std::string_view text, std::size_t &at, std::size_t minDigits, std::size_t maxDigits, int &value) {
    std::size_t digits = 0;
    value = 0;
    while (at < text.size() && digits < maxDigits && std::isdigit(static_cast<unsigned char>(text[at]))) {
        value = value * 10 + (text[at++] - '0');
        ++digits;
    }
    return digits >= minDigits;
}

bool readLiteral(std::string_view text, std::size_t &at, std::string_view literal) {
    // A remainder shorter than the literal compares unequal, so truncated text fails without
    // moving the position.
    if (text.substr(at, literal.size()) != literal)
        return false;
    at += literal.size();
    return true;
}

// "EEE, dd MMM yyyy HH:mm:ss zzz" in English, GMT.
std::optional<std::time_t> httpDate(std::string_view text) {
    static const std::array<const char *, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const std::array<const char *, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::size_t at = 0;
    std::tm moment{};
    int year = 0;
    if (indexIn(days, text.substr(0, 3)) < 0)
        return std::nullopt;
    at = 3;
    if (!readLiteral(text, at, ", ") || !readNumber(text, at, 1, 2, moment.tm_mday) || !readLiteral(text, at, " "))
        return std::nullopt;
    moment.tm_mon = indexIn(months, text.substr(at, 3));
    // Advancing before the check is harmless: an unknown month ends the condition below first, and
    // a known one proves that three characters were there.
    at += 3;
    if (moment.tm_mon < 0 || !readLiteral(text, at, " ") || !readNumber(text, at, 4, 4, year) ||
        !readLiteral(text, at, " ") || !readNumber(text, at, 2, 2, moment.tm_hour) || !readLiteral(text, at, ":") ||
        !readNumber(text, at, 2, 2, moment.tm_min) || !readLiteral(text, at, ":") ||
        !readNumber(text, at, 2, 2, moment.tm_sec) || !readLiteral(text, at, " "))
        return std::nullopt;
    const auto zone = text.substr(at);
    if (zone != "GMT" && zone != "UTC")
        return std::nullopt;
    // A second of 60 is let through for leap seconds.
    if (moment.tm_mday < 1 || moment.tm_mday > 31 || moment.tm_hour > 23 || moment.tm_min > 59 || moment.tm_sec > 60)
        return std::nullopt;
    // tm_year counts from 1900, so 2024 becomes 124. timegm reads the fields as UTC, where mktime
    // would apply the local time zone.
    moment.tm_year = year - 1900;
    return timegm(&moment);
}

// ---- HTML

std::string_view sniffed(std::string_view body) {
    return body.substr(0, std::min(body.size(), kSniffedErrorBytes));
}

std::string firstCharacters(const std::string &text, std::size_t count) {
    const auto characters = platform::text::characters(text);
    std::string result;
    for (std::size_t i = 0; i < std::min(count, characters.size()); ++i)
        result += characters[i];
    return result;
}

} // namespace

platform::net::HTTPClient &HFClient::session() {
    static platform::net::CurlHTTPClient instance(sessionProxies());
    return instance;
}

bool HFClient::offlineMode() {
    return offlineFlag().load();
}

// The flag is process-wide and only stored here; session() and authorizedRequest() do not consult
// it.
void HFClient::setOfflineMode(bool offline) {
    offlineFlag().store(offline);
}

std::optional<std::string> HFClient::huggingFaceToken() {
    // The first variable that is set wins, in this order.
    for (const char *name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"})
        if (const char *value = std::getenv(name))
            return std::string(value);
    return std::nullopt;
}

// The address must share the hub's origin, so a link to another host gets no token. Plain http is
// accepted only for loopback, which keeps the token from crossing a network unencrypted. An
// address that does not parse is refused.
bool HFClient::mayReceiveToken(std::string_view url) {
    const auto target = platform::net::URL::parse(url);
    const auto hub = platform::net::URL::parse(ModelRegistry::baseURL());
    if (!target || !hub || !target->sameOrigin(*hub))
        return false;
    return target->scheme == "https" || (target->scheme == "http" && target->isLoopback());
}

platform::net::HTTPRequest HFClient::authorizedRequest(const std::string &url, double timeout) {
    platform::net::HTTPRequest request;
    request.url = url;
    request.timeout = timeout;
    if (const auto token = huggingFaceToken(); token && mayReceiveToken(url))
        request.headers.set("Authorization", "Bearer " + *token);
    return request;
}

std::optional<std::string> HFClient::nextPageURL(const platform::net::HTTPResponse &response) {
    const auto header = response.header("Link");
    if (!header)
        return std::nullopt;
    std::string_view remaining = *header;
    while (!remaining.empty()) {
        const auto open = remaining.find('<');
        if (open == std::string_view::npos)
            return std::nullopt;
        const auto close = remaining.find('>', open + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        const auto address = remaining.substr(open + 1, close - open - 1);
        // Searching from behind the closing bracket keeps a comma inside the address from
        // splitting the entry. For <A>; rel="prev", <B>; rel="next" the first round rejects A and
        // continues after the comma, and the second returns B.
        const auto comma = remaining.find(',', close + 1);
        const auto parameters =
            remaining.substr(close + 1, comma == std::string_view::npos ? remaining.npos : comma - close - 1);
        // Only the parameters are lowercased; the address keeps its case, since paths and queries
        // can depend on it.
        if (relationIncludesNext(asciiLowerCased(parameters))) {
            if (!platform::net::URL::parse(address))
                return std::nullopt;
            return std::string(address);
        }
        remaining = comma == std::string_view::npos ? std::string_view() : remaining.substr(comma + 1);
    }
    return std::nullopt;
}

std::optional<double> HFClient::retryAfter(const platform::net::HTTPResponse &response,
                                           std::chrono::system_clock::time_point now) {
    const auto header = response.header("Retry-After");
    if (!header)
        return std::nullopt;
    // Seconds are tried first, then a date measured against `now`: a date 90 seconds ahead gives
    // 90.0, a past one 0.0. No value means the header was absent or unreadable, which differs from
    // a wait of zero.
    if (const auto seconds = secondsFromNumber(*header))
        return seconds;
    const auto moment = httpDate(*header);
    if (!moment)
        return std::nullopt;
    const std::chrono::duration<double> ahead = std::chrono::system_clock::from_time_t(*moment) - now;
    return std::max(ahead.count(), 0.0);
}

bool HFClient::looksLikeHTML(std::string_view body) {
    const auto text =
        asciiLowerCased(platform::text::trimmedBlanksAndLineEnds(platform::text::repairedUtf8(sniffed(body))));
    return text.starts_with("<!doctype html") || text.starts_with("<html") || text.starts_with("<?xml");
}

void HFClient::validateJSONResponse(std::string_view body, const std::string &path) {
    const auto start = sniffed(body);
    if (!platform::text::isValidUtf8(start)) {
        if (looksLikeHTML(body))
            throw DownloadError::htmlErrorResponse(path, "");
        // Not an error: the prefix may be invalid merely because the cut split a character of a
        // sound body.
        return;
    }
    const auto trimmed = platform::text::trimmedBlanksAndLineEnds(start);
    // No JSON text can begin with '<', so any markup is rejected, even without a known HTML
    // opening. Passing does not prove that the body parses.
    if (trimmed.starts_with('<') || looksLikeHTML(body))
        throw DownloadError::htmlErrorResponse(path, firstCharacters(trimmed, kSnippetCharacters));
}

} // namespace sonvale
