/*
 * Sends HTTP requests through libcurl and streams each response to the caller's sink. For a
 * request, send() builds an easy handle and a multi handle, configures them, and lets drive() run
 * the transfer on the calling thread while static callbacks feed a Transfer object. That object
 * collects the headers, passes on the body and keeps any exception the sink throws, which send()
 * rethrows once libcurl has returned. Cancellation and the idle time-out are decided in the drive
 * loop, and libcurl's own failures are mapped to URLError codes. All transfers attach to one
 * process-wide share object.
 */
#include "platform/net/CurlHTTPClient.hpp"

#include "platform/net/URL.hpp"
#include "platform/net/URLError.hpp"

#include <curl/curl.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <stop_token>

namespace sonvale::platform::net {

namespace {

using Clock = std::chrono::steady_clock;

// In bytes: 512 * 1024 = 524288, passed to libcurl as the receive buffer size.
constexpr long kReceiveBuffer = 512L * 1024L;

// ---- Process-wide state

// One share object for the process: connections, DNS answers and TLS sessions survive single
// requests. libcurl asks for a lock per kind of shared data.
class ProcessShare {
public:
    static CURLSH *handle() {
        // A function-local static is constructed once, even if several threads make the first call
        // together.
        static ProcessShare instance;
        return instance.share_;
    }

private:
    ProcessShare() {
        // Global initialisation has to come before any other libcurl call, including the creation
        // of the share object.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        // The lock callbacks are plain functions, so the instance travels as user data and comes
        // back to them as self.
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ProcessShare::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ProcessShare::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // Lives until the process ends: transfers on other threads may still be using it at exit.
    ~ProcessShare() = default;

    static void lock(CURL *, curl_lock_data data, curl_lock_access, void *self) {
        // The requested access mode is ignored: shared and exclusive requests both take the mutex
        // exclusively. The remainder keeps the index within the array.
        static_cast<ProcessShare *>(self)->mutexes_[static_cast<std::size_t>(data) % kLockCount].lock();
    }
    static void unlock(CURL *, curl_lock_data data, void *self) {
        static_cast<ProcessShare *>(self)->mutexes_[static_cast<std::size_t>(data) % kLockCount].unlock();
    }

    // CURL_LOCK_DATA_LAST closes libcurl's enumeration of data kinds, so each kind below it gets
    // its own mutex.
    static constexpr std::size_t kLockCount = CURL_LOCK_DATA_LAST;
    std::array<std::mutex, kLockCount> mutexes_;
    CURLSH *share_ = nullptr;
};

// ---- Failure mapping

URLErrorCode urlErrorCode(CURLcode code, long osErrno) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return URLErrorCode::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return URLErrorCode::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        // libcurl reports one code for every failed connect; the system error separates a machine
        // without a usable network from a host that does not answer.
        if (osErrno == ENETUNREACH || osErrno == ENETDOWN)
            return URLErrorCode::notConnectedToInternet;
        return URLErrorCode::cannotConnectToHost;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return URLErrorCode::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return URLErrorCode::secureConnectionFailed;
    // These cases concern trust in the certificate, unlike the group above, which covers failures
    // to set up or run TLS itself.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return URLErrorCode::serverCertificateUntrusted;
    case CURLE_TOO_MANY_REDIRECTS:
        return URLErrorCode::httpTooManyRedirects;
    case CURLE_URL_MALFORMAT:
        return URLErrorCode::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return URLErrorCode::unsupportedURL;
    case CURLE_WEIRD_SERVER_REPLY:
        return URLErrorCode::badServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
        return URLErrorCode::cannotDecodeContentData;
    case CURLE_ABORTED_BY_CALLBACK:
        return URLErrorCode::cancelled;
    default:
        return URLErrorCode::unknown;
    }
}

// ---- One transfer

struct EasyDeleter {
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// Header values arrive with the space after the colon and the line ending, so " text/html\r\n"
// becomes "text/html". Text made only of blanks gives an empty string.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// What the callbacks of one transfer share with the loop that drives it.
class Transfer {
public:
    // The sink is held by reference and must outlive the transfer.
    Transfer(CURL *easy, const HTTPBodySink &sink) : easy_(easy), sink_(sink) {}

    // libcurl takes C function pointers, so the callbacks are static and find their object through
    // the pointer set as HEADERDATA or WRITEDATA.
    static size_t onHeader(char *data, size_t size, size_t count, void *self) {
        return static_cast<Transfer *>(self)->receiveHeader(std::string_view(data, size * count));
    }
    static size_t onBody(char *data, size_t size, size_t count, void *self) {
        return static_cast<Transfer *>(self)->receiveBody(std::string_view(data, size * count));
    }

    // Delivers the head when the body was empty, so every successful transfer reports its response.
    void finish() {
        if (failure_)
            std::rethrow_exception(failure_);
        deliverHead();
    }

    const HTTPResponse &response() const { return response_; }
    Clock::time_point lastActivity() const { return lastActivity_; }
    std::exception_ptr failure() const { return failure_; }

private:
    size_t receiveHeader(std::string_view line) {
        lastActivity_ = Clock::now();
        // Every response of a redirect chain (and an interim 1xx) starts with its status line, so
        // the head kept is always the last one's.
        if (line.starts_with("HTTP/")) {
            response_.headers = HTTPHeaders();
            return line.size();
        }
        // Splitting at the first colon keeps later ones in the value, as in a Location with a
        // port. The blank line that ends a head has no colon and is skipped, yet its full size is
        // still returned because a smaller count would abort the transfer.
        const auto colon = line.find(':');
        if (colon != std::string_view::npos)
            response_.headers.add(std::string(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
        return line.size();
    }

    size_t receiveBody(std::string_view chunk) {
        lastActivity_ = Clock::now();
        // An exception must not unwind through libcurl's C frames, so it is stored here and
        // rethrown by send().
        try {
            deliverHead();
            if (sink_.onData)
                sink_.onData(chunk);
            return chunk.size();
        } catch (...) {
            failure_ = std::current_exception();
            // Returning 0 for an empty chunk would count as success, hence the 1 in that case.
            return chunk.empty() ? 1 : 0; // any count other than the chunk's size aborts
        }
    }

    void deliverHead() {
        if (headDelivered_)
            return;
        // Set before the sink is called, so a callback that throws is not called a second time.
        headDelivered_ = true;
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        response_.statusCode = static_cast<int>(status);
        char *effective = nullptr;
        // The effective address is the one reached after redirects, which can differ from the
        // requested one.
        if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            response_.url = effective;
        if (sink_.onResponse)
            sink_.onResponse(response_);
    }

    CURL *easy_;
    const HTTPBodySink &sink_;
    HTTPResponse response_;
    bool headDelivered_ = false;
    std::exception_ptr failure_;
    // Starts at construction, so the wait for the first header line counts towards the idle limit
    // as well.
    Clock::time_point lastActivity_ = Clock::now();
};

// An empty result means a direct connection. That is the answer without a configuration, for a
// loopback address, and when the scheme has no endpoint.
std::string proxyFor(const std::optional<ProxyConfiguration> &proxies, const std::optional<URL> &url) {
    if (!proxies || !url || url->isLoopback())
        return {};
    const auto &endpoint = url->scheme == "https" ? proxies->https : proxies->http;
    if (!endpoint)
        return {};
    // The scheme here is that of the connection to the proxy; libcurl tunnels https requests
    // through it with CONNECT.
    return "http://" + endpoint->host + ":" + std::to_string(endpoint->port);
}

std::unique_ptr<curl_slist, ListDeleter> headerList(const HTTPHeaders &headers) {
    curl_slist *list = nullptr;
    for (const auto &[name, value] : headers.fields()) {
        // "Name;" is libcurl's way to send a header whose value is empty.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // libcurl copies the text, so the local string may go out of scope after each round.
        list = curl_slist_append(list, line.c_str());
    }
    return std::unique_ptr<curl_slist, ListDeleter>(list);
}

void configure(CURL *easy, const HTTPRequest &request, const std::string &proxy, curl_slist *headers,
               Transfer &transfer, char *errorText) {
    curl_easy_setopt(easy, CURLOPT_SHARE, ProcessShare::handle());
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Stops libcurl from using signals for time-outs, which would affect the whole process and its
    // other threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, CurlHTTPClient::kMaximumRedirects);
    // Keeps "Authorization" from following a redirect to another origin.
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    // An empty string is not the same as leaving the option unset: it turns proxies off and makes
    // libcurl ignore the proxy variables of the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    // The proxy was chosen from the original address, so this list covers a redirect that leads to
    // a loopback host.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    // A value of 0 would select libcurl's long default, so the limit is at least 1 ms. Rounding up
    // keeps fractions: 0.0015 s gives 2 ms.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::ceil(std::max(request.timeout, 0.001) * 1000.0)));
    // NOBODY makes libcurl expect no body; naming HEAD as a custom method would leave it waiting
    // for one. GET is the default and needs no option.
    if (request.method == "HEAD")
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    else if (request.method != "GET")
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    // libcurl hands the body over 16 KiB at a time by default: at loopback or LAN speeds the per-call
    // work (callbacks, writes, progress) then costs as much as the bytes.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
}

// Tells send() that the loop stopped the transfer itself, whatever result code accompanies it.
enum class Interruption { none, cancelled, timedOut };

// Drives the transfer until it ends, is cancelled or goes quiet for longer than the time-out.
// Returns libcurl's result for a transfer that ended by itself.
CURLcode drive(CURLM *multi, const Transfer &transfer, double timeout, const CancellationToken &cancellation,
               Interruption &interruption) {
    // The limit applies to silence, not to the whole transfer: each header line or body chunk
    // received restarts it.
    const auto idleLimit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    // Wakes the poll below at once when the caller cancels, instead of at its next time-out.
    std::stop_callback wakeOnCancel(cancellation.stopToken(), [multi] { curl_multi_wakeup(multi); });
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            return CURLE_FAILED_INIT;
        // Checked before cancellation and time-out, so a transfer that has just ended reports its
        // own result.
        if (running == 0)
            break;
        if (cancellation.isCancelled()) {
            interruption = Interruption::cancelled;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        // Only ends the loop; send() rethrows the stored exception before it looks at this code.
        if (transfer.failure())
            return CURLE_WRITE_ERROR;
        const auto quietFor = Clock::now() - transfer.lastActivity();
        if (quietFor >= idleLimit) {
            interruption = Interruption::timedOut;
            return CURLE_OPERATION_TIMEDOUT;
        }
        // The cast drops fractions, so 0.4 ms left would become 0 and the loop would spin; adding
        // 1 makes it wait 1 ms. With 30 s left the wait is capped at 1000 ms.
        const auto untilLimit = std::chrono::duration_cast<std::chrono::milliseconds>(idleLimit - quietFor);
        const int waitMs = static_cast<int>(std::clamp<long long>(untilLimit.count() + 1, 1, 1000));
        curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
    // The multi handle carries a single transfer, so the first finished message belongs to it.
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(multi, &queued))
        if (message->msg == CURLMSG_DONE)
            return message->data.result;
    return CURLE_FAILED_INIT;
}

} // namespace

CurlHTTPClient::CurlHTTPClient(std::optional<ProxyConfiguration> proxies) : proxies_(std::move(proxies)) {
    // Creates the share now, so that libcurl's global initialisation precedes the first handle
    // made in send().
    ProcessShare::handle();
}

HTTPResponse CurlHTTPClient::send(const HTTPRequest &request, const HTTPBodySink &sink,
                                  const CancellationToken &cancellation) {
    cancellation.throwIfCancelled();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi)
        throw URLError(URLErrorCode::unknown, "could not start a transfer");
    const auto url = URL::parse(request.url);
    if (!url)
        throw URLError(URLErrorCode::badURL, request.url);

    // libcurl keeps bare pointers to the transfer, the header list and the error buffer, so these
    // locals must stay alive until the handle is removed below.
    Transfer transfer(easy.get(), sink);
    const auto headers = headerList(request.headers);
    const std::string proxy = proxyFor(proxies_, url);
    // Zero-filled, so an empty first character later shows that libcurl left no message and its
    // generic text is used instead.
    std::array<char, CURL_ERROR_SIZE> errorText{};
    configure(easy.get(), request, proxy, headers.get(), transfer, errorText.data());

    curl_multi_add_handle(multi.get(), easy.get());
    Interruption interruption = Interruption::none;
    const CURLcode result = drive(multi.get(), transfer, request.timeout, cancellation, interruption);
    curl_multi_remove_handle(multi.get(), easy.get());

    // The sink's exception goes first because the abort it caused would otherwise surface as a
    // mere write error.
    if (transfer.failure())
        std::rethrow_exception(transfer.failure());
    if (interruption == Interruption::cancelled)
        throw URLError(URLErrorCode::cancelled);
    if (interruption == Interruption::timedOut)
        throw URLError(URLErrorCode::timedOut);
    if (result != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &osErrno);
        throw URLError(urlErrorCode(result, osErrno), errorText[0] ? errorText.data() : curl_easy_strerror(result));
    }
    // Must run before the response is read, since status and address are filled in only when the
    // head is delivered.
    transfer.finish();
    return transfer.response();
}

} // namespace sonvale::platform::net
