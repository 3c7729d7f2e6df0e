/*
 * Streams one HTTP response body into a file, from the start or from a resume offset, and can hash
 * the body and report progress on the way. run() starts a watchdog thread and sends the request;
 * the response headers open the destination, each chunk is then written and counted, and
 * finishTransfer() closes the file and joins the watchdog before run() picks the failure to
 * report. mutex_ guards the file handle, the byte counts and the finished and stalled flags, which
 * both sides use. Nothing here resets those flags or the abort source, so an object serves a
 * single run.
 */
#include "Sonvale/Shared/Download/StreamingDownloadDelegate.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/net/HTTPClient.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <system_error>

namespace sonvale {

namespace {

using platform::net::HTTPResponse;

// Big enough that writing costs few system calls at loopback speeds.
constexpr std::size_t kWriteBuffer = 1 << 20;

// The whole text must be a non-negative number that fits: "12" gives 12, while "", "12x", "-1",
// "*" and an overflowing number give nothing.
std::optional<std::int64_t> decimal(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// "bytes <first>-<last>/<total>": the first byte's offset.
std::optional<std::int64_t> rangeStart(const HTTPResponse &response) {
    constexpr std::string_view unit = "bytes ";
    const auto header = response.header("Content-Range");
    if (!header || !header->starts_with(unit))
        return std::nullopt;
    const std::string_view range = std::string_view(*header).substr(unit.size());
    return decimal(range.substr(0, range.find('-')));
}

// The total in Content-Range comes first because Content-Length counts only the bytes of this
// response: resuming at 100 with 900 to come makes 1000. A total of "*" falls through to that sum,
// and -1 means unknown.
std::int64_t expectedTotal(const HTTPResponse &response, std::int64_t base) {
    if (const auto range = response.header("Content-Range"))
        if (const auto slash = range->rfind('/'); slash != std::string::npos)
            if (const auto total = decimal(std::string_view(*range).substr(slash + 1)))
                return *total;
    if (const auto length = response.header("Content-Length"))
        if (const auto bytes = decimal(*length))
            return base + *bytes;
    return -1;
}

// An errno of 0 would make an error that reads as success, so EIO stands in for it.
std::system_error writeFailure(const std::filesystem::path &file, int osError) {
    return std::system_error(osError ? osError : EIO, std::generic_category(), "Cannot write " + file.string());
}

std::chrono::steady_clock::duration asDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

StreamingDownloadDelegate::StreamingDownloadDelegate(Settings settings) : settings_(std::move(settings)) {}

// After run() this finds no open file and no thread to join. It matters when run() was left early,
// since the watchdog uses this object's members.
StreamingDownloadDelegate::~StreamingDownloadDelegate() {
    finishTransfer();
}

HTTPResponse StreamingDownloadDelegate::run(platform::net::HTTPClient &session,
                                            const platform::net::HTTPRequest &request,
                                            const platform::CancellationToken &cancellation) {
    cancellation.throwIfCancelled();
    // The caller's token and the watchdog both end in abort_, so the client has one token to
    // watch. A token already stopped fires the callback at once.
    std::stop_callback forwardCancellation(cancellation.stopToken(), [this] { abort_.request_stop(); });
    startWatchdog();

    const platform::net::HTTPBodySink sink{[this](const HTTPResponse &response) { responseReceived(response); },
                                           [this](std::string_view chunk) { dataReceived(chunk); }};
    HTTPResponse response;
    std::exception_ptr failure;
    try {
        response = session.send(request, sink, platform::CancellationToken(abort_.get_token()));
    } catch (...) {
        failure = std::current_exception();
    }
    // Done before stalled_ is read: with the watchdog joined, the flag can no longer change.
    const std::exception_ptr closeFailure = finishTransfer();

    bool stalled = false;
    {
        std::lock_guard lock(mutex_);
        stalled = stalled_;
    }
    // Judged first, because the watchdog's abort makes the send fail like a cancellation, which
    // would hide the stall.
    if (stalled)
        throw DownloadError::stalled(settings_.path, settings_.stallWindow);
    // A transfer that completed despite a late cancellation is still returned.
    if (failure && cancellation.isCancelled())
        throw platform::CancellationError();
    if (failure)
        std::rethrow_exception(failure);
    if (closeFailure)
        std::rethrow_exception(closeFailure);
    if (response.statusCode <= 0)
        throw DownloadError::invalidResponse();
    // Reached only once the file has closed without error, so no digest is reported for a body
    // that was not fully written.
    if (bodyDigest_)
        settings_.onBodySHA256(bodyDigest_->finalHex());
    return response;
}

void StreamingDownloadDelegate::responseReceived(const HTTPResponse &response) {
    if (settings_.onResponse)
        settings_.onResponse(response);
    // Other statuses are judged by the caller; their bodies are dropped.
    if (!response.isSuccess())
        return;
    // Appending a range that does not begin where the partial file ends would corrupt it.
    if (response.statusCode == 206) {
        const auto start = rangeStart(response);
        // An empty optional differs from any number, so a 206 without a readable Content-Range is
        // refused too.
        if (start != settings_.resumeOffset)
            throw DownloadError::invalidArtifact(
                settings_.path, "resumed response starts at byte " + (start ? std::to_string(*start) : "unknown") +
                                    ", not at " + std::to_string(settings_.resumeOffset));
    }
    openDestination(response);
}

void StreamingDownloadDelegate::openDestination(const HTTPResponse &response) {
    // A server may ignore the range and answer 200 with the whole file; writing then starts over
    // at 0.
    const std::int64_t base = response.statusCode == 206 ? settings_.resumeOffset : 0;
    const auto &destination = settings_.destination;
    // No O_TRUNC: the bytes before the resume offset have to be kept.
    const int descriptor = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0)
        throw writeFailure(destination, errno);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || ::ftruncate(descriptor, base) != 0 ||
        ::lseek(descriptor, base, SEEK_SET) != base) {
        // Saved first, as close() may overwrite errno.
        const int osError = errno;
        ::close(descriptor);
        throw writeFailure(destination, osError);
    }
    if (status.st_size < base) {
        ::close(descriptor);
        throw DownloadError::invalidArtifact(settings_.path, "partial file is shorter than the resume offset");
    }
    // From here the stream owns the descriptor, and fclose() closes both. Unlike fopen(), fdopen()
    // with "w" does not empty the file.
    std::FILE *handle = ::fdopen(descriptor, "wb");
    if (!handle) {
        const int osError = errno;
        ::close(descriptor);
        throw writeFailure(destination, osError);
    }
    // glibc takes the size only together with a buffer of the caller's.
    writeBuffer_.resize(kWriteBuffer);
    // Must come before the first write, and the buffer must live until the stream is closed.
    std::setvbuf(handle, writeBuffer_.data(), _IOFBF, writeBuffer_.size());
    // A resumed body is only the tail, so its digest would not be that of the file.
    if (settings_.onBodySHA256 && base == 0)
        bodyDigest_ = std::make_unique<platform::crypto::Digest>(platform::crypto::Digest::Algorithm::sha256);
    std::lock_guard lock(mutex_);
    handle_ = handle;
    bytesWritten_ = base;
    expectedTotal_ = expectedTotal(response, base);
}

void StreamingDownloadDelegate::dataReceived(std::string_view chunk) {
    std::int64_t written = 0;
    std::int64_t expected = 0;
    {
        std::lock_guard lock(mutex_);
        // No file was opened for a status other than success, so its body ends here.
        if (!handle_)
            return;
        writeChunk(chunk);
        bytesWritten_ += static_cast<std::int64_t>(chunk.size());
        written = bytesWritten_;
        expected = expectedTotal_;
    }
    // Called without the lock, so a slow callback does not block the watchdog. The count includes
    // the resumed bytes.
    if (settings_.onProgress)
        settings_.onProgress(written, expected);
}

// The caller holds mutex_. Bytes may still sit in the stream's buffer when this returns.
void StreamingDownloadDelegate::writeChunk(std::string_view chunk) {
    if (std::fwrite(chunk.data(), 1, chunk.size(), handle_) != chunk.size())
        throw writeFailure(settings_.destination, errno);
    if (bodyDigest_)
        bodyDigest_->update(chunk);
}

void StreamingDownloadDelegate::startWatchdog() {
    // Written as a negated comparison so that a NaN window also turns the watchdog off.
    if (settings_.minStallBytes < 1 || !(settings_.stallWindow > 0.0))
        return;
    watchdog_ = std::jthread([this](std::stop_token stop) { watch(std::move(stop)); });
}

void StreamingDownloadDelegate::watch(std::stop_token stop) {
    const auto window = asDuration(settings_.stallWindow);
    std::mutex waitMutex;
    std::condition_variable_any wake;
    std::unique_lock lock(waitMutex);
    // Ticks are absolute, so time spent checking does not add up: a 30 s window is checked at 30,
    // 60 and 90 s. The first window includes the time taken to connect.
    for (auto tick = std::chrono::steady_clock::now() + window;; tick += window) {
        wake.wait_until(lock, stop, tick, [] { return false; });
        if (stop.stop_requested())
            return;
        checkStall();
    }
}

void StreamingDownloadDelegate::checkStall() {
    {
        std::lock_guard lock(mutex_);
        if (finished_ || stalled_)
            return;
        // With minStallBytes 1000, a count that went from 5000 to 5600 since the last check is a
        // stall.
        const std::int64_t delta = bytesWritten_ - bytesAtWindowStart_;
        bytesAtWindowStart_ = bytesWritten_;
        if (delta >= settings_.minStallBytes)
            return;
        stalled_ = true;
    }
    ModelHub::logger().warning(
        "Download of " + settings_.path + " stalled (<" + std::to_string(settings_.minStallBytes) + " bytes in " +
        std::to_string(static_cast<long long>(settings_.stallWindow)) + "s); cancelling for retry.");
    // Outside the lock, because request_stop() runs the registered callbacks on this thread, and
    // one that needed mutex_ would deadlock.
    abort_.request_stop();
}

// Returns the failure instead of throwing it, since the destructor calls this too and run() has to
// weigh it against others.
std::exception_ptr StreamingDownloadDelegate::finishTransfer() {
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        // Closing flushes the buffer: a full disk may only show here.
        if (handle_ && std::fclose(handle_) != 0)
            failure = std::make_exception_ptr(writeFailure(settings_.destination, errno));
        // fclose() gives up the stream even when it fails, so the handle must not be used or
        // closed again.
        handle_ = nullptr;
    }
    // Outside the lock: the watchdog takes it while checking.
    if (watchdog_.joinable()) {
        watchdog_.request_stop();
        watchdog_.join();
    }
    return failure;
}

} // namespace sonvale
