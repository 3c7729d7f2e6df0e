/*
 * Tests for the static helpers of HFClient that read response headers and bodies, pick the token
 * and build requests. No request is sent: withHeader makes a response by hand and the parsers read
 * it. The token and request tests depend on state outside the call, which ScopedHub and
 * ScopedTokens set for a block, so these must be alive when HFClient is called.
 */
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace sonvale {
namespace {

using platform::net::HTTPHeaders;
using platform::net::HTTPResponse;
using testing::ScopedHub;
using testing::ScopedTokens;

// An absent value leaves the header out altogether, while an empty string still adds it, so a
// table can tell the two apart.
HTTPResponse withHeader(const char *name, std::optional<std::string> value) {
    HTTPResponse response;
    response.statusCode = 200;
    if (value)
        response.headers.add(name, *value);
    return response;
}

// The rel value is matched word by word in any letter case, so "prev next" counts and nextpage
// does not. A comma inside the angle brackets belongs to the address. The first link marked next
// decides: when its target is no URL the answer is nothing, although u3 follows.
TEST(HFClient, NextPageFromTheLinkHeader) {
    struct Case {
        std::optional<std::string> link;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"<https://h.co/u2>; rel=\"next\"", "https://h.co/u2"},
        {"<https://h.co/u2>; rel=next", "https://h.co/u2"},
        {"<https://h.co/u1>; rel=\"prev\", <https://h.co/u2>; rel=\"next\"", "https://h.co/u2"},
        {"<https://h.co/u2>; REL=Next", "https://h.co/u2"},
        {"<https://h.co/u2>; rel=\"prev next\"", "https://h.co/u2"},
        {"<https://h.co/u2?a=1,2>; rel=next", "https://h.co/u2?a=1,2"},
        {"<https://h.co/U2?Cursor=AbC>; title=x; rel=next", "https://h.co/U2?Cursor=AbC"},
        {"<https://h.co/u1>; rel=\"prev\"", std::nullopt},
        {"<https://h.co/u2>; rel=nextpage", std::nullopt},
        {"<not a url>; rel=next, <https://h.co/u3>; rel=next", std::nullopt},
        {"https://h.co/u2; rel=next", std::nullopt},
        {"<https://h.co/u2; rel=next", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HFClient::nextPageURL(withHeader("Link", c.link)), c.want) << c.link.value_or("(none)");
    EXPECT_EQ(HFClient::nextPageURL(withHeader("link", "<https://h.co/x>; rel=next")), "https://h.co/x");
}

// now is passed in so that dates give exact waits: 22:14:50 less 22:13:20 is 90 seconds. A moment
// already past, a negative number and nan give 0. No answer is kept for an absent header and for
// text that is neither a bare number nor a full date with its GMT.
TEST(HFClient, RetryAfterAsSecondsOrHTTPDate) {
    const auto now = std::chrono::system_clock::from_time_t(1700000000); // Tue, 14 Nov 2023 22:13:20 GMT
    struct Case {
        std::optional<std::string> value;
        std::optional<double> want;
    };
    const Case cases[] = {
        {"120", 120.0},
        {"1.5", 1.5},
        {"-3", 0.0},
        {"1e2", 100.0},
        {"nan", 0.0},
        {"Tue, 14 Nov 2023 22:14:50 GMT", 90.0},
        {"Tue, 14 Nov 2023 22:00:00 GMT", 0.0},
        {"soon", std::nullopt},
        {" 120", std::nullopt},
        {"120 ", std::nullopt},
        {"", std::nullopt},
        {"Tue, 14 Nov 2023 22:14:50", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", c.value), now), c.want)
            << "\"" << c.value.value_or("(none)") << "\"";
}

// Leaves out the second argument, so the wait is counted from the current time. The 2 seconds of
// tolerance cover the fraction that std::time cuts off and the time spent before the call.
TEST(HFClient, RetryAfterDateIsMeasuredFromNow) {
    const std::time_t ahead = std::time(nullptr) + 90;
    char text[64];
    std::tm moment{};
    gmtime_r(&ahead, &moment);
    std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &moment);
    const auto wait = HFClient::retryAfter(withHeader("Retry-After", std::string(text)));
    ASSERT_TRUE(wait.has_value());
    EXPECT_NEAR(*wait, 90.0, 2.0);
}

TEST(HFClient, RecognisesHTMLAndXMLDocuments) {
    struct Case {
        std::string body;
        bool html;
    };
    const Case cases[] = {
        {"<!DOCTYPE html><html>", true},
        {"  \n\t<HTML><body>", true},
        {"<?xml version=\"1.0\"?><Error/>", true},
        {"<svg/>", false},
        {"[]", false},
        {"", false},
        {std::string(600, ' ') + "<html>", false}, // beyond the first 512 bytes
    };
    for (const auto &c : cases)
        EXPECT_EQ(HFClient::looksLikeHTML(c.body), c.html) << c.body.substr(0, 40);
}

TEST(HFClient, JSONCheckRefusesPagesThatBeginWithMarkup) {
    for (const std::string body : {"[]", "", "plain text", "{\"a\": \"<b>\"}"})
        EXPECT_NO_THROW(HFClient::validateJSONResponse(body, "sub")) << body;

    const std::string page = "   <!DOCTYPE HTML PUBLIC>" + std::string(200, 'x');
    try {
        HFClient::validateJSONResponse(page, "models/sub");
        FAIL() << "expected a refusal";
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.errorCode(), DownloadErrorCode::htmlErrorResponse);
        EXPECT_EQ(error.path(), "models/sub");
        // The snippet starts after the 3 blanks and stops at 100 bytes: 22 of the doctype and 78
        // of the filler.
        EXPECT_EQ(error.snippet(), page.substr(3, 100));
    }
    EXPECT_THROW(HFClient::validateJSONResponse("<Error>Denied</Error>", "x"), DownloadError);
}

TEST(HFClient, JSONCheckOfAPageCutInsideACharacterHasAnEmptySnippet) {
    // The tag's 6 bytes and 505 letters make 511, so the first 512 bytes end in 0xC3 alone, half a
    // character and no valid UTF-8. The page is still refused, but without a snippet.
    std::string page = "<html>" + std::string(505, 'a') + "\xC3\xA9" + std::string(87, 'b');
    ASSERT_EQ(page.size(), 600u); // byte 512 falls between the two bytes of "é"
    try {
        HFClient::validateJSONResponse(page, "p");
        FAIL() << "expected a refusal";
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.snippet(), "");
    }
}

// The order is hf, hub, api: the first one set ends the search, and its value is handed on as it
// is, blanks included.
TEST(HFClient, TokenComesFromTheFirstVariableSet) {
    struct Case {
        std::optional<std::string> hf, hub, api, want;
    };
    const Case cases[] = {
        {"a", "b", "c", "a"},
        {std::nullopt, "b", "c", "b"},
        {std::nullopt, std::nullopt, "c", "c"},
        {"", "b", std::nullopt, ""}, // set but empty still wins
        {" spaced ", std::nullopt, std::nullopt, " spaced "},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        ScopedTokens tokens(c.hf, c.hub, c.api);
        EXPECT_EQ(HFClient::huggingFaceToken(), c.want);
    }
}

// The token goes along only when scheme, host and port all match the hub's. Capitals in the host
// or a spelled-out port 443 still match; a longer host that merely begins with the hub's name does
// not. Text that is no URL still yields a request, without the token.
TEST(HFClient, AuthorizedRequestCarriesTheTokenOnlyToTheHub) {
    ScopedHub hub("https://hub.example.org");
    ScopedTokens tokens("hf_secret");
    struct Case {
        const char *url;
        bool carriesToken;
    };
    for (const auto &c :
         {Case{"https://hub.example.org/r/resolve/main/a.json", true}, Case{"https://HUB.example.org:443/r/a", true},
          Case{"https://cdn.example.org/r/a", false}, Case{"https://hub.example.org.evil.test/r/a", false},
          Case{"http://hub.example.org/r/a", false}, Case{"https://hub.example.org:8443/r/a", false},
          Case{"garbage", false}}) {
        const auto request = HFClient::authorizedRequest(c.url, 12.5);
        EXPECT_EQ(request.url, c.url);
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.timeout, 12.5);
        EXPECT_EQ(request.headers.value("Authorization"),
                  c.carriesToken ? std::optional<std::string>("Bearer hf_secret") : std::nullopt)
            << c.url;
        EXPECT_EQ(request.headers.fields().size(), c.carriesToken ? 1u : 0u) << c.url;
    }
}

TEST(HFClient, PlainHTTPCarriesTheTokenOnlyToALoopbackHub) {
    ScopedTokens tokens("");
    {
        ScopedHub hub("http://127.0.0.1:8080");
        EXPECT_EQ(HFClient::authorizedRequest("http://127.0.0.1:8080/f", 1).headers.value("Authorization"), "Bearer ");
    }
    ScopedHub hub("http://hub.example.org");
    EXPECT_FALSE(HFClient::authorizedRequest("http://hub.example.org/f", 1).headers.contains("Authorization"));
}

TEST(HFClient, NoTokenNoAuthorization) {
    ScopedHub hub("https://hub.example.org");
    ScopedTokens tokens;
    EXPECT_TRUE(HFClient::authorizedRequest("https://hub.example.org/f", 1).headers.empty());
}

TEST(HFClient, OfflineSwitchIsProcessWide) {
    ScopedHub hub("https://hub.example.org");
    EXPECT_FALSE(HFClient::offlineMode());
    HFClient::setOfflineMode(true);
    EXPECT_TRUE(HFClient::offlineMode());
}

} // namespace
} // namespace sonvale
