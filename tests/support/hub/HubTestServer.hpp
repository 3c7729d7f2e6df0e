#pragma once

#include "platform/net/HTTPMessage.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sonvale::testing {

// A request as the server read it.
struct RecordedRequest {
    std::string method;
    std::string target; // path and query, as sent
    platform::net::HTTPHeaders headers;

    // The target without its query.
    std::string path() const;
};

// What the server answers to one request, and how it misbehaves while doing so.
struct ScriptedResponse {
    int status = 200;
    platform::net::HTTPHeaders headers;
    std::string body;
    // When false no "Content-Length" is sent and the body ends with the connection.
    bool sendContentLength = true;
    // Sends the body in pieces of this size with a pause before each (0: all at once).
    std::size_t trickleChunk = 0;
    std::chrono::milliseconds tricklePause{0};
    // Called on the server's thread before each piece with the body bytes sent so far: a test that must
    // see the pieces arrive apart waits there until its client has taken them, however busy the machine.
    std::function<void(std::size_t sent)> beforeEachPiece;
    // After this many body bytes, stops sending and holds the connection open until the client
    // leaves or the server stops.
    std::optional<std::size_t> stallAfter;
    // After this many body bytes, closes the connection (a truncated body).
    std::optional<std::size_t> closeAfter;

    static ScriptedResponse text(int status, std::string body, platform::net::HTTPHeaders headers = {});
    static ScriptedResponse redirect(int status, std::string location);
};

using RequestHandler = std::function<ScriptedResponse(const RecordedRequest &)>;

// An HTTP/1.1 server on 127.0.0.1 and an ephemeral port, serving each connection on its own thread
// with one request per connection. It is bounded: it answers at most `maxRequests` requests (later
// connections are closed unanswered) and stops accepting after `lifetime`, so a faulty test cannot
// leave it running. The lifetime outlasts the longest run CTest allows a test, so the server serves as
// long as its test, however slow a loaded machine makes that. Everything it started is joined by stop()
// or the destructor.
class HubTestServer {
public:
    // Longer than CTest lets one test run (its TIMEOUT is 600 s).
    static constexpr std::chrono::seconds kLongestTest{15 * 60};

    struct Limits {
        std::size_t maxRequests = 256;
        std::chrono::seconds lifetime = kLongestTest;
    };

    explicit HubTestServer(RequestHandler handler);
    HubTestServer(RequestHandler handler, Limits limits);
    ~HubTestServer();
    HubTestServer(const HubTestServer &) = delete;
    HubTestServer &operator=(const HubTestServer &) = delete;

    int port() const noexcept { return port_; }
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;
    // baseURL() followed by `target`, which starts with "/".
    std::string url(std::string_view target) const;

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;

    void stop();

    // Answers with the responses in turn, the last one for every later request.
    static RequestHandler sequence(std::vector<ScriptedResponse> responses);
    // Dispatches on the request's path; other paths get 404.
    static RequestHandler routes(std::map<std::string, RequestHandler> byPath);
    // Serves `content` as a file: 200 with all of it, or for "Range: bytes=N-" 206 with the rest
    // from N, or 416 when N is not inside the content. An "If-Range" that matches neither the "ETag"
    // nor the "Last-Modified" of `headers` gets all of it again. `headers` are added to each answer.
    static ScriptedResponse serveContent(const RecordedRequest &request, const std::string &content,
                                         const platform::net::HTTPHeaders &headers = {});

private:
    void acceptLoop();
    void serve(int connection);
    std::optional<RecordedRequest> readRequest(int connection);
    void writeResponse(int connection, const RecordedRequest &request, const ScriptedResponse &response);
    bool sendAll(int connection, std::string_view bytes);
    // Sleeps for `duration` unless the server stops first; false when it stopped.
    bool pause(std::chrono::milliseconds duration);
    void holdUntilClientLeaves(int connection);

    RequestHandler handler_;
    Limits limits_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::chrono::steady_clock::time_point deadline_;

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// A loopback port nobody listens on: a connection to it is refused, as to a hub that is down.
int closedLoopbackPort();

} // namespace sonvale::testing
