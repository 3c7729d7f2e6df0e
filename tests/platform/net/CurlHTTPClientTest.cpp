/*
 * Exercises the HTTP client against scripted servers on the loopback interface, then checks the
 * URL parser directly. A test scripts one or more HubTestServer objects, builds a request with
 * get, sends it through fetch for a whole body or send for a streaming sink, and inspects both the
 * result and what the server recorded. failureOf turns an expected exception into its error code,
 * so failures can be compared like values. Where a server callback or another thread takes part,
 * shared counters are guarded by a mutex or are atomic.
 */
#include "platform/net/CurlHTTPClient.hpp"
#include "platform/net/URL.hpp"
#include "platform/net/URLError.hpp"
#include "support/Patience.hpp"
#include "support/hub/HubTestServer.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace sonvale::platform::net {
namespace {

using testing::HubTestServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;

// The tests that wait for a quiet connection or a cancellation pass their own timeout.
HTTPRequest get(std::string url, double timeout = 10.0) {
    HTTPRequest request;
    request.url = std::move(url);
    request.timeout = timeout;
    return request;
}

// The URL-loading code a failed request throws.
template <typename Send> URLErrorCode failureOf(Send &&send) {
    // Other exception types are not caught here and reach the test framework as they are.
    try {
        send();
    } catch (const URLError &error) {
        return error.errorCode();
    }
    // Records the failure without leaving the function; the value returned after it just completes
    // the comparison at the caller.
    ADD_FAILURE() << "the request did not fail";
    return URLErrorCode::unknown;
}

TEST(CurlHTTPClient, FetchesStatusHeadersAndBodyAndSendsTheRequestHeaders) {
    HubTestServer server(HubTestServer::sequence(
        {ScriptedResponse::text(200, "hello", HTTPHeaders{{"ETag", "\"abc\""}, {"X-Repo-Commit", "main"}})}));
    CurlHTTPClient client;
    auto request = get(server.url("/a/file.bin?x=1"));
    request.headers.set("Authorization", "Bearer t0k");

    const auto result = client.fetch(request);

    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(result.body, "hello");
    // The server sent the name as ETag, so this lookup also checks that header names are matched
    // without regard to case.
    EXPECT_EQ(result.response.header("etag"), "\"abc\"");
    EXPECT_EQ(result.response.url, server.url("/a/file.bin?x=1"));
    ASSERT_EQ(server.requestCount(), 1u);
    const auto seen = server.requests()[0];
    EXPECT_EQ(seen.method, "GET");
    // The query belongs to the request target and must arrive with it.
    EXPECT_EQ(seen.target, "/a/file.bin?x=1");
    EXPECT_EQ(seen.headers.value("authorization"), "Bearer t0k");
}

TEST(CurlHTTPClient, ErrorStatusesAreResponsesNotFailures) {
    HubTestServer server(HubTestServer::sequence({ScriptedResponse::text(404, "Entry not found")}));
    CurlHTTPClient client;
    // A 404 must come back as an ordinary result with its body; an exception here would fail the
    // test.
    const auto result = client.fetch(get(server.url("/missing")));
    EXPECT_EQ(result.response.statusCode, 404);
    EXPECT_EQ(result.body, "Entry not found");
}

TEST(CurlHTTPClient, StreamsTheHeadBeforeTheBodyInChunks) {
    // Each piece leaves the server only once the client has taken the one before, so no busy machine can
    // merge them on the way.
    std::mutex mutex;
    // Signals that `received` has grown. The mutex guards that counter, which the sink raises
    // while the server's callback waits on it.
    std::condition_variable arrived;
    std::size_t received = 0;
    ScriptedResponse trickled = ScriptedResponse::text(200, std::string(3000, 'x'));
    trickled.trickleChunk = 1000;
    // Holds a piece back until the client has taken all bytes sent before it; with sent = 0 the
    // condition is true at once. The wait is bounded, so a client that stops reading cannot block
    // the server forever.
    trickled.beforeEachPiece = [&](std::size_t sent) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, sonvale::testing::kPatience, [&] { return received >= sent; });
    };
    HubTestServer server(HubTestServer::sequence({trickled}));
    CurlHTTPClient client;
    std::vector<std::string> events;
    HTTPBodySink sink;
    sink.onResponse = [&](const HTTPResponse &response) {
        events.push_back("head " + std::to_string(response.statusCode));
    };
    // Logs the chunk first, then raises the counter under the lock and wakes the server for its
    // next piece.
    sink.onData = [&](std::string_view chunk) {
        events.push_back("data " + std::to_string(chunk.size()));
        std::lock_guard lock(mutex);
        received += chunk.size();
        arrived.notify_all();
    };

    client.send(get(server.url("/f")), sink);

    // One head and at least three chunks, since 3000 bytes leave in pieces of 1000. The client may
    // split a piece further, so the exact number is left open.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), "head 200");
    std::size_t total = 0;
    // Starts behind the head and cuts off the five characters of "data ". A second head event
    // would add its status, 200, to the total and so fail the check.
    for (std::size_t i = 1; i < events.size(); ++i)
        total += std::stoul(events[i].substr(5));
    EXPECT_EQ(total, 3000u);
}

TEST(CurlHTTPClient, AnEmptyBodyStillDeliversTheHead) {
    HubTestServer server(HubTestServer::sequence({ScriptedResponse::text(204, "")}));
    CurlHTTPClient client;
    // A counter rather than a flag, so a head delivered twice fails as well.
    int heads = 0;
    HTTPBodySink sink;
    sink.onResponse = [&](const HTTPResponse &response) {
        ++heads;
        EXPECT_EQ(response.statusCode, 204);
    };
    client.send(get(server.url("/empty")), sink);
    EXPECT_EQ(heads, 1);
}

TEST(CurlHTTPClient, ASinkFailureAbortsTheTransferAndReachesTheCaller) {
    HubTestServer server(HubTestServer::sequence({ScriptedResponse::text(200, std::string(100000, 'y'))}));
    CurlHTTPClient client;
    HTTPBodySink sink;
    // The exception starts inside the body callback. send has to stop the transfer and let the
    // same type and message out to its caller.
    sink.onData = [](std::string_view) { throw std::runtime_error("disk full"); };
    EXPECT_THROW(
        {
            try {
                client.send(get(server.url("/f")), sink);
            } catch (const std::runtime_error &error) {
                EXPECT_STREQ(error.what(), "disk full");
                // The message is checked here, then the exception is passed on so that the outer
                // macro can check its type.
                throw;
            }
        },
        std::runtime_error);
}

TEST(CurlHTTPClient, TransportFailuresMapToURLErrorCodes) {
    CurlHTTPClient client;
    // Nothing listens on the chosen port, so the connection is refused.
    EXPECT_EQ(failureOf([&] {
                  client.fetch(get("http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()) + "/"));
              }),
              URLErrorCode::cannotConnectToHost);
    EXPECT_EQ(failureOf([&] { client.fetch(get("not a url")); }), URLErrorCode::badURL);
    EXPECT_EQ(failureOf([&] { client.fetch(get("file:///etc/passwd")); }), URLErrorCode::unsupportedURL);

    ScriptedResponse truncated = ScriptedResponse::text(200, std::string(5000, 'z'));
    // The connection ends after 1000 of the 5000 bytes. The client must report the loss instead of
    // handing over a short body as if it were whole.
    truncated.closeAfter = 1000;
    HubTestServer server(HubTestServer::sequence({truncated}));
    EXPECT_EQ(failureOf([&] { client.fetch(get(server.url("/cut"))); }), URLErrorCode::networkConnectionLost);
}

TEST(CurlHTTPClient, AQuietConnectionTimesOut) {
    ScriptedResponse stalled = ScriptedResponse::text(200, std::string(5000, 's'));
    stalled.stallAfter = 100;
    HubTestServer server(HubTestServer::sequence({stalled}));
    CurlHTTPClient client;
    // A server slowed by a busy machine may not get its first bytes out within a short quiet period; the
    // transfer then times out before them, which is right too. The period doubles until the server's 100
    // bytes came before the quiet: every try must time out, and none may see more than those bytes.
    std::size_t received = 0;
    // Tries 0.3, 0.6, 1.2 seconds and so on; the last value below 120 is 76.8, so there are at
    // most nine tries. The single scripted response serves each of them.
    for (double quietSeconds = 0.3; received < 100 && quietSeconds < 120; quietSeconds *= 2) {
        // Counts per try. Without the reset, bytes from an earlier partial try would add up and
        // could pass the limit of 100.
        received = 0;
        HTTPBodySink sink;
        sink.onData = [&](std::string_view chunk) { received += chunk.size(); };
        EXPECT_EQ(failureOf([&] { client.send(get(server.url("/stall"), quietSeconds), sink); }),
                  URLErrorCode::timedOut);
        EXPECT_LE(received, 100u);
    }
    EXPECT_EQ(received, 100u);
}

TEST(CurlHTTPClient, CancellationEndsAStalledTransferAtOnce) {
    ScriptedResponse stalled = ScriptedResponse::text(200, std::string(5000, 's'));
    stalled.stallAfter = 10;
    HubTestServer server(HubTestServer::sequence({stalled}));
    CurlHTTPClient client;
    CancellationSource source;
    // Declared after source, so it is destroyed and joined first and cannot call cancel on an
    // object that is gone.
    std::jthread canceller([&] {
        // The delay gives the request time to reach the stalled body, so that a running transfer
        // is cancelled rather than one not yet started.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        source.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    // The request itself would wait 30 seconds for a quiet connection, so an end within 5 seconds
    // must come from the cancellation.
    EXPECT_EQ(failureOf([&] { client.fetch(get(server.url("/stall"), 30.0), source.token()); }),
              URLErrorCode::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(CurlHTTPClient, FollowsRedirectsAndKeepsCredentialsOnlyWithinTheOrigin) {
    // Listens on a port of its own, which makes it a different origin although the host is the
    // same. It is created first because the /away route needs its URL.
    HubTestServer other(HubTestServer::sequence({ScriptedResponse::text(200, "elsewhere")}));
    HubTestServer server(HubTestServer::routes({
        {"/same", HubTestServer::sequence({ScriptedResponse::redirect(302, "/target")})},
        {"/target", HubTestServer::sequence({ScriptedResponse::text(200, "here")})},
        {"/away", HubTestServer::sequence({ScriptedResponse::redirect(307, other.url("/file"))})},
    }));
    CurlHTTPClient client;
    auto request = get(server.url("/same"));
    request.headers.set("Authorization", "Bearer secret");

    const auto local = client.fetch(request);
    EXPECT_EQ(local.body, "here");
    // The response reports the address reached after the redirect, not the one requested.
    EXPECT_EQ(local.response.url, server.url("/target"));
    // The last recorded request is the one to /target, so this checks the hop after the redirect.
    EXPECT_EQ(server.requests().back().headers.value("Authorization"), "Bearer secret");

    // The same request object is sent again and still carries its Authorization header, so the
    // header's absence on the other server is due to the redirect.
    request.url = server.url("/away");
    const auto remote = client.fetch(request);
    EXPECT_EQ(remote.body, "elsewhere");
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_FALSE(other.requests()[0].headers.contains("Authorization"));
}

TEST(CurlHTTPClient, EndlessRedirectsFail) {
    // The location points back to the path that was asked for, and the one scripted response is
    // given again each time, so the chain has no end of its own.
    HubTestServer server(HubTestServer::sequence({ScriptedResponse::redirect(302, "/loop")}));
    CurlHTTPClient client;
    EXPECT_EQ(failureOf([&] { client.fetch(get(server.url("/loop"))); }), URLErrorCode::httpTooManyRedirects);
}

TEST(CurlHTTPClient, ConcurrentRequestsShareTheProcessSession) {
    HubTestServer server(HubTestServer::sequence({ScriptedResponse::text(200, "ok")}));
    std::vector<std::jthread> workers;
    // Atomic because eight threads add to it at the same time.
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&] {
            CurlHTTPClient client;
            for (int j = 0; j < 5; ++j)
                if (client.fetch(get(server.url("/x"))).body == "ok")
                    ++succeeded;
        });
    // Destroying the jthread objects joins them, so the count below is final: 8 threads times 5
    // requests makes 40.
    workers.clear();
    EXPECT_EQ(succeeded, 40);
}

TEST(CurlHTTPClient, RangeRequestsResumeOnlyWhileTheValidatorHolds) {
    const std::string content = "0123456789";
    const HTTPHeaders validators{{"ETag", "\"v1\""}};
    // The handler refers to content and validators, which are declared before the server and
    // therefore outlive it.
    HubTestServer server(
        [&](const RecordedRequest &request) { return HubTestServer::serveContent(request, content, validators); });
    CurlHTTPClient client;
    // A null ifRange leaves the If-Range header out, so the range is asked for unconditionally.
    auto ranged = [&](const char *range, const char *ifRange) {
        auto request = get(server.url("/blob"));
        request.headers.set("Range", range);
        if (ifRange)
            request.headers.set("If-Range", ifRange);
        return client.fetch(request);
    };

    // The validator matches, so the server sends the part from offset 4: six of the ten bytes,
    // numbered 4 to 9.
    const auto resumed = ranged("bytes=4-", "\"v1\"");
    EXPECT_EQ(resumed.response.statusCode, 206);
    EXPECT_EQ(resumed.body, "456789");
    EXPECT_EQ(resumed.response.header("Content-Range"), "bytes 4-9/10");

    // The validator no longer matches, so the range is ignored and the whole content comes with
    // 200. A caller that resumes has to look at the status before appending, or it would add a
    // full copy to its partial one.
    const auto changed = ranged("bytes=4-", "\"v0\"");
    EXPECT_EQ(changed.response.statusCode, 200);
    EXPECT_EQ(changed.body, content);

    // Offset 10 is just past the last byte, 9. The 416 answer still tells the full size, which
    // lets a caller see that it already has everything.
    const auto beyond = ranged("bytes=10-", nullptr);
    EXPECT_EQ(beyond.response.statusCode, 416);
    EXPECT_EQ(beyond.response.header("Content-Range"), "bytes */10");
}

TEST(CurlHTTPClient, GoesThroughTheProxyOfTheSchemeButReachesLoopbackDirectly) {
    HubTestServer proxy(HubTestServer::sequence({ScriptedResponse::text(200, "via proxy")}));
    HubTestServer direct(HubTestServer::sequence({ScriptedResponse::text(200, "direct")}));
    ProxyConfiguration proxies;
    // The endpoint is set for plain http only, and both requests below use that scheme.
    proxies.http = ProxyConfiguration::Endpoint{"127.0.0.1", proxy.port()};
    CurlHTTPClient client(proxies);

    // The .invalid domain is reserved and does not resolve, so an answer shows that the request
    // went to the proxy without a lookup of the host.
    EXPECT_EQ(client.fetch(get("http://hub.invalid/r/file.json")).body, "via proxy");
    ASSERT_EQ(proxy.requestCount(), 1u);
    // A proxy is sent the absolute URL as its target; the path alone would not tell it where to
    // go.
    EXPECT_EQ(proxy.requests()[0].target, "http://hub.invalid/r/file.json");

    EXPECT_EQ(client.fetch(get(direct.url("/x"))).body, "direct");
    // The count has not moved, so the loopback request did not touch the proxy.
    EXPECT_EQ(proxy.requestCount(), 1u);
}

TEST(URL, ParsesOriginsAndRecognisesLoopback) {
    struct Case {
        const char *text;
        bool valid;
        const char *scheme;
        const char *host;
        int port;
        bool loopback;
    };
    // Hosts are lowercased, and a missing port comes from the scheme, 443 or 80. 127.example.org
    // starts like a loopback address but is a name, so it must not count as one. A space in the
    // host or a missing scheme makes the text invalid.
    for (const auto &c :
         {Case{"https://Huggingface.co/a/b?c=d", true, "https", "huggingface.co", 443, false},
          Case{"http://127.0.0.1:8080/x", true, "http", "127.0.0.1", 8080, true},
          Case{"http://localhost/x", true, "http", "localhost", 80, true},
          Case{"http://[::1]:9/x", true, "http", "[::1]", 9, true},
          Case{"https://127.example.org/x", true, "https", "127.example.org", 443, false},
          Case{"http://exa mple.com/", false, "", "", 0, false}, Case{"/relative/path", false, "", "", 0, false}}) {
        const auto url = URL::parse(c.text);
        ASSERT_EQ(url.has_value(), c.valid) << c.text;
        // An invalid case has passed its check by now and has no fields to read.
        if (!url)
            continue;
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->isLoopback(), c.loopback) << c.text;
    }
    // The path keeps the query, while the fragment-free remainder of the URL is left as written.
    EXPECT_EQ(URL::parse("https://Huggingface.co/a/b?c=d")->path, "/a/b?c=d");
    // An explicit default port equals an omitted one. With http on one side and https on the
    // other, the origins differ although the host is the same.
    EXPECT_TRUE(URL::parse("https://h.co/a")->sameOrigin(*URL::parse("https://h.co:443/b")));
    EXPECT_FALSE(URL::parse("https://h.co/a")->sameOrigin(*URL::parse("http://h.co/a")));
}

} // namespace
} // namespace sonvale::platform::net
