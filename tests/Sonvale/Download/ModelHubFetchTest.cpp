/*
 * Fetches single files through ModelHub from a scripted loopback server and checks the result, the
 * number of requests and the waits between them. Each test gives the hub a list of answers, calls
 * fetchFile or fetchWithAuth, then reads back what the server saw. Waits go to a virtual sleeper,
 * so the retry schedule is compared as numbers. The cases cover retries, refused bodies, offline
 * mode and which addresses receive the token.
 */
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "support/LogCapture.hpp"
#include "support/hub/HubTestServer.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

using platform::net::HTTPHeaders;
using testing::HubTestServer;
using testing::LogCapture;
using testing::ScopedTokens;
using testing::ScriptedResponse;
using testing::VirtualSleeper;

constexpr const char *kToken = "hf_TopSecretValue";

// A hub on loopback with a token configured and no real waiting between attempts.
class ModelHubFetch : public ::testing::Test {
protected:
    // A default answer for tests that script none. The offline test relies on it: a request that
    // slipped through would succeed and be counted.
    ModelHubFetch() { hub_.serve(HubTestServer::sequence({ScriptedResponse::text(200, "x")})); }

    // The failure of fetching "/f" with four attempts.
    DownloadError fetchFailure(const std::string &description = "vocab.json") {
        // The description, not the URL, is what the error later reports as its path.
        return testing::downloadErrorFrom([&] { ModelHub::fetchFile(hub_.server().url("/f"), description, 4, 1.0); },
                                          "fetchFile did not fail");
    }

    ScopedTokens tokens_{kToken};
    VirtualSleeper sleeper_;
    testing::LoopbackHub hub_;
};

TEST_F(ModelHubFetch, ReturnsTheBodyOfAnAuthorisedRequest) {
    hub_.serve(HubTestServer::sequence({ScriptedResponse::text(200, "{\"vocab\": 1}")}));
    EXPECT_EQ(ModelHub::fetchFile(hub_.server().url("/r/resolve/main/vocab.json"), "vocab.json", 4, 1.0),
              "{\"vocab\": 1}");
    ASSERT_EQ(hub_.server().requestCount(), 1u);
    const auto request = hub_.server().requests()[0];
    EXPECT_EQ(request.target, "/r/resolve/main/vocab.json");
    EXPECT_EQ(request.headers.value("Authorization"), std::string("Bearer ") + kToken);
}

TEST_F(ModelHubFetch, DoesNotRetryANotFound) {
    hub_.serve(HubTestServer::sequence({ScriptedResponse::text(404, "Entry not found")}));
    const auto error = fetchFailure();
    EXPECT_EQ(error.errorCode(), DownloadErrorCode::downloadFailed);
    EXPECT_EQ(error.path(), "vocab.json");
    testing::expectHTTPStatus(error.underlying(), 404);
    EXPECT_EQ(hub_.server().requestCount(), 1u);
    // A 404 is final: one request and no wait, although four attempts were allowed.
    EXPECT_TRUE(sleeper_.waits().empty());
}

TEST_F(ModelHubFetch, RetriesAServiceUnavailableAfterTheServersWait) {
    hub_.serve(
        HubTestServer::sequence({ScriptedResponse::text(503, "busy", HTTPHeaders{{"Retry-After", "7"}}),
                                 ScriptedResponse::text(502, "bad gateway"), ScriptedResponse::text(200, "payload")}));
    EXPECT_EQ(ModelHub::fetchFile(hub_.server().url("/f"), "vocab.json", 4, 1.0), "payload");
    EXPECT_EQ(hub_.server().requestCount(), 3u);
    // The first wait is the server's 7 seconds. The 502 carries no header, so the second follows
    // the schedule built on the base of 1.0; it is 2.0 and not 1.0, because the attempt answered
    // with Retry-After still counts as a step.
    EXPECT_EQ(sleeper_.waits(), (std::vector<double>{7.0, 2.0}));
}

TEST_F(ModelHubFetch, ThrowsTheRateLimitAfterTheLastAttempt) {
    // A single scripted answer serves all four requests: the last entry of a sequence repeats.
    hub_.serve(HubTestServer::sequence({ScriptedResponse::text(429, "slow", HTTPHeaders{{"Retry-After", "90"}})}));
    LogCapture log;
    const auto error = fetchFailure();
    EXPECT_EQ(error.errorCode(), DownloadErrorCode::rateLimited);
    EXPECT_STREQ(error.what(),
                 "Hugging Face rate limit encountered: Rate limited while fetching vocab.json (HTTP 429)");
    EXPECT_EQ(hub_.server().requestCount(), 4u);
    // The server asks for 90 seconds but each wait is held to 30. Four attempts make three waits,
    // as nothing is waited for after the last one.
    EXPECT_EQ(sleeper_.waits(), (std::vector<double>{30.0, 30.0, 30.0}));
    EXPECT_TRUE(log.contains("Download attempt 1 for vocab.json failed: Hugging Face rate limit encountered: Rate "
                             "limited while fetching vocab.json (HTTP 429). Retrying in 30.0s (server Retry-After)."));
    EXPECT_FALSE(log.containsFragment(kToken));
}

TEST_F(ModelHubFetch, RefusesBodiesThatAreNoArtifact) {
    struct Case {
        ScriptedResponse response;
        const char *reason;
    };
    // Each row trips one check. The leading newline shows that white space before the markup does
    // not hide it. In the last row the body is plain JSON, so the header alone causes the refusal,
    // and the reason quotes it in lower case.
    const Case cases[] = {
        {ScriptedResponse::text(200, ""), "empty file"},
        {ScriptedResponse::text(200, "\n<!DOCTYPE html><title>Hub</title>"), "response body begins with HTML markup"},
        {ScriptedResponse::text(200, "{}", HTTPHeaders{{"Content-Type", "Text/HTML; charset=utf-8"}}),
         "server returned Content-Type: text/html; charset=utf-8"},
    };
    for (const auto &c : cases) {
        hub_.serve(HubTestServer::sequence({c.response}));
        const auto error = fetchFailure();
        EXPECT_EQ(error.errorCode(), DownloadErrorCode::invalidArtifact) << c.reason;
        EXPECT_EQ(error.reason(), c.reason);
        EXPECT_EQ(error.path(), "vocab.json");
        // Four in every round, not 4, 8 and 12: serving a new sequence starts the count again.
        EXPECT_EQ(hub_.server().requestCount(), 4u) << "refused artifacts are worth another attempt";
    }
}

TEST_F(ModelHubFetch, OfflineModeRefusesWithoutARequest) {
    ModelHub::setOfflineMode(true);
    const auto error = fetchFailure("kokoro voices");
    EXPECT_EQ(error.errorCode(), DownloadErrorCode::networkDisabled);
    EXPECT_EQ(error.operation(), "fetchFile(kokoro voices)");

    // The query is there to show that the operation text repeats the URL whole, including what
    // follows the question mark.
    const auto url = hub_.server().url("/index.json?x=1");
    try {
        ModelHub::fetchWithAuth(url);
        FAIL() << "expected a refusal";
    } catch (const DownloadError &refused) {
        EXPECT_EQ(refused.operation(), "fetchWithAuth(" + url + ")");
    }
    EXPECT_EQ(hub_.server().requestCount(), 0u);
}

TEST_F(ModelHubFetch, OfflineModeTurnedOnBetweenAttemptsStopsTheRetries) {
    hub_.serve(HubTestServer::sequence({ScriptedResponse::text(503, "busy")}));
    // The switch flips during the first wait. A check made just once, before the loop, would miss
    // it and send three more requests; the single request shows that each attempt checks anew.
    RetryPolicy::replaceSleeper(
        [](std::chrono::nanoseconds, const platform::CancellationToken &) { ModelHub::setOfflineMode(true); });
    EXPECT_EQ(fetchFailure().errorCode(), DownloadErrorCode::networkDisabled);
    EXPECT_EQ(hub_.server().requestCount(), 1u);
}

// Unlike fetchFile, this call hands a 404 back as a result with its status and body, so the caller
// has to look at the status code itself.
TEST_F(ModelHubFetch, FetchWithAuthReturnsErrorAnswersAsTheyCome) {
    hub_.serve(HubTestServer::sequence({ScriptedResponse::text(404, "no such index")}));
    const auto result = ModelHub::fetchWithAuth(hub_.server().url("/index.json"));
    EXPECT_EQ(result.response.statusCode, 404);
    EXPECT_EQ(result.body, "no such index");
    EXPECT_EQ(hub_.server().requests()[0].headers.value("Authorization"), std::string("Bearer ") + kToken);
}

TEST_F(ModelHubFetch, ATokenDoesNotFollowARedirectToAnotherPort) {
    // A second server stands for the storage a hub redirects to. The port alone sets it apart from
    // the hub, and that is enough to drop the header while the body still arrives.
    HubTestServer mirror(HubTestServer::sequence({ScriptedResponse::text(200, "weights")}));
    hub_.serve(HubTestServer::sequence({ScriptedResponse::redirect(302, mirror.url("/blob"))}));
    EXPECT_EQ(ModelHub::fetchFile(hub_.server().url("/f"), "model", 4, 1.0), "weights");
    EXPECT_TRUE(hub_.server().requests()[0].headers.contains("Authorization"));
    ASSERT_EQ(mirror.requestCount(), 1u);
    EXPECT_FALSE(mirror.requests()[0].headers.contains("Authorization"));
}

TEST_F(ModelHubFetch, ATokenIsNotSentToAnAddressOutsideTheHub) {
    // Here the foreign address is asked directly, without a redirect, so the decision falls when
    // the first request is built.
    HubTestServer elsewhere(HubTestServer::sequence({ScriptedResponse::text(200, "asset")}));
    EXPECT_EQ(ModelHub::fetchFile(elsewhere.url("/asset"), "asset", 1, 1.0), "asset");
    EXPECT_FALSE(elsewhere.requests()[0].headers.contains("Authorization"));
}

TEST_F(ModelHubFetch, SharesOneSession) {
    // Compares addresses, so an equal but separate session would fail.
    EXPECT_EQ(&ModelHub::session(), &HFClient::session());
}

} // namespace
} // namespace sonvale
