/*
 * Answers HTTP requests on a loopback socket with scripted responses and keeps a record of what
 * was asked. The acceptor thread gives each connection its own thread, which reads one request
 * head, records it, runs the handler and writes the answer with its scripted pauses, stalls or
 * cuts. One mutex guards the recorded requests and the connection list, and is not held while a
 * handler runs, so handlers may overlap. Socket waits are short polls that look at the stop flag
 * in between, and stop() joins the acceptor before the connection threads.
 */
#include "support/hub/HubTestServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace sonvale::testing {

namespace {

using platform::net::HTTPHeaders;

constexpr int kPollMs = 20;
// Checked before each read, so a head can pass it by less than one read buffer. A head that gets
// this long without its blank line is dropped unanswered.
constexpr std::size_t kMaxRequestHead = 64 * 1024;

const char *reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // For "  a b\t" the first kept index is 2 and the last 4, so 3 characters remain: "a b".
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// Expects the head to end with the line break of its last line, without the blank line. Header
// lines that lack a colon are skipped; a request line with fewer than two spaces fails the whole
// head.
std::optional<RecordedRequest> parseHead(std::string_view head) {
    RecordedRequest request;
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    // With no first space, npos + 1 wraps to 0 and this search finds nothing either, so both
    // results can be checked together.
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos)
        return std::nullopt;
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    while (lineEnd != std::string_view::npos && lineEnd + 2 < head.size()) {
        const auto start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const auto line = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos)
            request.headers.add(std::string(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return request;
}

// The start offset of "bytes=N-", or none for any other form.
std::optional<std::size_t> openRangeStart(const std::string &range) {
    constexpr std::string_view prefix = "bytes=";
    if (!range.starts_with(prefix) || !range.ends_with("-"))
        return std::nullopt;
    // "bytes=100-" has 10 characters, so 10 - 6 - 1 = 3 digits are taken. The prefix does not end
    // in "-", so at least 7 characters are present and the subtraction cannot wrap; "bytes=-"
    // leaves no digits and is refused below.
    const auto digits = range.substr(prefix.size(), range.size() - prefix.size() - 1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return static_cast<std::size_t>(std::stoull(digits));
}

// A resume is honoured only while "If-Range" (when sent) names the content's current validator.
bool validatorMatches(const RecordedRequest &request, const HTTPHeaders &headers) {
    const auto ifRange = request.headers.value("If-Range");
    if (!ifRange)
        return true;
    // A validator missing from `headers` is an empty optional, which equals no string, so it
    // cannot match by accident.
    return *ifRange == headers.value("ETag") || *ifRange == headers.value("Last-Modified");
}

} // namespace

std::string RecordedRequest::path() const {
    return target.substr(0, target.find('?'));
}

ScriptedResponse ScriptedResponse::text(int status, std::string body, HTTPHeaders headers) {
    ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers = std::move(headers);
    return response;
}

ScriptedResponse ScriptedResponse::redirect(int status, std::string location) {
    return text(status, "", HTTPHeaders{{"Location", std::move(location)}});
}

HubTestServer::HubTestServer(RequestHandler handler) : HubTestServer(std::move(handler), Limits{}) {}

HubTestServer::HubTestServer(RequestHandler handler, Limits limits)
    : handler_(std::move(handler)), limits_(limits), deadline_(std::chrono::steady_clock::now() + limits.lifetime) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        throw std::runtime_error("test server: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname() below writes the chosen one back
    // into `address`.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    // The destructor does not run when a constructor throws, so the socket has to be closed here
    // on failure.
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(listener_);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because the thread reads listener_ without a lock. Clients may connect as soon
    // as the constructor returns: the kernel queues them until the acceptor takes them.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HubTestServer::~HubTestServer() {
    stop();
}

std::string HubTestServer::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string HubTestServer::url(std::string_view target) const {
    return baseURL() + std::string(target);
}

std::vector<RecordedRequest> HubTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t HubTestServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Can be called again, as the destructor does: by then nothing is joinable and the list is empty.
// It must not be called from a handler, whose thread would be joining itself.
void HubTestServer::stop() {
    {
        std::lock_guard lock(mutex_);
        // The flag is atomic, yet set under the mutex so that pause() cannot check it, miss the
        // notification and then sleep its full time.
        stopping_ = true;
    }
    stopped_.notify_all();
    // The mutex must be free by now, since the threads being joined may still need it to finish.
    if (acceptor_.joinable())
        acceptor_.join();
    // The acceptor has ended, so nobody adds to the list any more.
    for (auto &connection : connections_)
        if (connection.joinable())
            connection.join();
    connections_.clear();
}

void HubTestServer::acceptLoop() {
    while (!stopping_ && std::chrono::steady_clock::now() < deadline_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMs) <= 0)
            continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        std::lock_guard lock(mutex_);
        // A finished thread stays in the list until stop() joins it.
        connections_.emplace_back([this, connection] { serve(connection); });
    }
    // Refuse later connections at once rather than leave them waiting in the backlog.
    ::close(listener_);
    listener_ = -1;
}

void HubTestServer::serve(int connection) {
    if (auto request = readRequest(connection)) {
        bool admitted = false;
        {
            std::lock_guard lock(mutex_);
            // Counting and recording share one lock, so two connections cannot both take the last
            // place. The request is recorded before it is answered, so a client holding its answer
            // will find it in requests().
            if (requests_.size() < limits_.maxRequests) {
                requests_.push_back(*request);
                admitted = true;
            }
        }
        if (admitted) {
            ScriptedResponse response;
            try {
                response = handler_(*request);
            } catch (const std::exception &error) {
                // An exception that left this thread's function would end the whole test process;
                // the client gets its text as a 500 instead.
                response = ScriptedResponse::text(500, error.what());
            }
            writeResponse(connection, *request, response);
        }
    }
    ::shutdown(connection, SHUT_RDWR);
    ::close(connection);
}

// Reads up to the blank line only; body bytes that arrive along with the head are ignored. Gives
// nothing when the client leaves early, the head grows too long or the server stops first.
std::optional<RecordedRequest> HubTestServer::readRequest(int connection) {
    std::string head;
    char buffer[4096];
    while (!stopping_ && head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
        pollfd waiting{connection, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMs) <= 0)
            continue;
        const auto received = ::recv(connection, buffer, sizeof(buffer), 0);
        if (received <= 0)
            return std::nullopt;
        head.append(buffer, static_cast<std::size_t>(received));
    }
    const auto end = head.find("\r\n\r\n");
    if (end == std::string::npos)
        return std::nullopt;
    // Keeps the last header's line break, which parseHead() needs, and drops the blank line.
    return parseHead(std::string_view(head).substr(0, end + 2));
}

void HubTestServer::writeResponse(int connection, const RecordedRequest &request, const ScriptedResponse &response) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers.fields())
        head += name + ": " + value + "\r\n";
    // States the full body size even when the body will be cut: 100 bytes with closeAfter 40
    // announces 100 and sends 40, which is how the client can tell it is truncated.
    if (response.sendContentLength && !response.headers.contains("Content-Length"))
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!sendAll(connection, head) || request.method == "HEAD")
        return;

    std::size_t limit = response.body.size();
    if (response.stallAfter)
        limit = std::min(limit, *response.stallAfter);
    if (response.closeAfter)
        limit = std::min(limit, *response.closeAfter);
    // Without trickling, everything up to the limit is one piece. With a limit of 10 and pieces of
    // 4, the loop sends 4, 4 and 2 bytes, at offsets 0, 4 and 8.
    const std::size_t chunk = response.trickleChunk > 0 ? response.trickleChunk : std::max<std::size_t>(limit, 1);
    for (std::size_t sent = 0; sent < limit; sent += chunk) {
        if (response.beforeEachPiece)
            response.beforeEachPiece(sent);
        if (response.trickleChunk > 0 && !pause(response.tricklePause))
            return;
        if (!sendAll(connection, std::string_view(response.body).substr(sent, std::min(chunk, limit - sent))))
            return;
    }
    // Holds only if the stall point was reached and no close comes at or before it. For a 100-byte
    // body, stallAfter 40 with closeAfter 60 holds after 40 bytes, closeAfter 40 closes there, and
    // stallAfter 200 sends everything and closes.
    if (response.stallAfter && limit == *response.stallAfter && !(response.closeAfter && *response.closeAfter <= limit))
        holdUntilClientLeaves(connection);
}

bool HubTestServer::sendAll(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a write to a
        // departed client fail here instead of raising SIGPIPE, which would kill the process.
        const auto sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool HubTestServer::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // wait_for() returns the predicate's value, true when stopping, hence the negation. It
    // releases the mutex while it sleeps, so other connections carry on.
    return !stopped_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void HubTestServer::holdUntilClientLeaves(int connection) {
    char buffer[256];
    while (!stopping_) {
        pollfd waiting{connection, POLLIN, 0};
        // Whatever the client still sends is read and discarded; a result of 0 or less means that
        // it has left.
        if (::poll(&waiting, 1, kPollMs) > 0 && ::recv(connection, buffer, sizeof(buffer), 0) <= 0)
            return;
    }
}

RequestHandler HubTestServer::sequence(std::vector<ScriptedResponse> responses) {
    // With no responses, size() - 1 below would wrap and the index would fall outside the vector.
    if (responses.empty())
        throw std::invalid_argument("test server: a sequence needs at least one response");
    struct State {
        std::mutex mutex;
        std::vector<ScriptedResponse> responses;
        std::size_t next = 0;
    };
    // Shared, because copying a std::function copies its lambda: all copies must advance the same
    // counter.
    auto state = std::make_shared<State>();
    state->responses = std::move(responses);
    return [state](const RecordedRequest &) {
        std::lock_guard lock(state->mutex);
        // With two responses the indices run 0, 1, 1, 1 and so on.
        const auto index = std::min(state->next++, state->responses.size() - 1);
        return state->responses[index];
    };
}

RequestHandler HubTestServer::routes(std::map<std::string, RequestHandler> byPath) {
    return [byPath = std::move(byPath)](const RecordedRequest &request) {
        // Matches the whole path exactly, query removed: "/a?x=1" finds "/a" but "/a/b" does not.
        const auto found = byPath.find(request.path());
        if (found == byPath.end())
            return ScriptedResponse::text(404, "Entry not found");
        return found->second(request);
    };
}

ScriptedResponse HubTestServer::serveContent(const RecordedRequest &request, const std::string &content,
                                             const HTTPHeaders &headers) {
    ScriptedResponse response = ScriptedResponse::text(200, content, headers);
    const auto range = request.headers.value("Range");
    if (!range || !validatorMatches(request, headers))
        return response;
    const auto start = openRangeStart(*range);
    // Range forms other than "bytes=N-" end here too, as does every range on empty content.
    if (!start || *start >= content.size()) {
        response = ScriptedResponse::text(416, "", headers);
        response.headers.set("Content-Range", "bytes */" + std::to_string(content.size()));
        return response;
    }
    response.status = 206;
    response.body = content.substr(*start);
    // The last position is inclusive: 10 bytes asked for from 4 give a 6-byte body and "bytes
    // 4-9/10". The check above ensures the content is not empty, so size() - 1 cannot wrap.
    response.headers.set("Content-Range", "bytes " + std::to_string(*start) + "-" + std::to_string(content.size() - 1) +
                                              "/" + std::to_string(content.size()));
    return response;
}

// Binds to a port of the kernel's choosing, reads its number and releases it without ever
// listening. Nothing reserves the port afterwards, so use it promptly.
int closedLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

} // namespace sonvale::testing
