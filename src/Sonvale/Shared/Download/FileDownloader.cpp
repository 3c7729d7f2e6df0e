/*
 * Downloads a file over HTTP into a partial file and returns that file's path once its content has
 * passed the checks. download() makes one DownloadAttempt and has RetryPolicy call its run() for
 * each try; run() looks at the partial file, resumes or starts over, streams the body, then judges
 * the status and the bytes. The partial file and the \".etag\" file beside it carry the progress
 * from one try to the next, so code that discards one must discard the other.
 */
#include "Sonvale/Shared/Download/FileDownloader.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "Sonvale/Shared/Download/StreamingDownloadDelegate.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/core/Uuid.hpp"
#include "platform/net/HTTPClient.hpp"
#include "Sonvale/Shared/StringUtils.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace sonvale {

namespace {

using platform::net::HTTPRequest;
using platform::net::HTTPResponse;
namespace fs = std::filesystem;

constexpr std::size_t kSniffedBytes = 512;

// Appends to the whole name instead of replacing the extension: \"a.bin\" becomes \"a.bin.etag\".
fs::path withSuffix(const fs::path &file, const std::string &suffix) {
    return fs::path(file.string() + suffix);
}

// The name is random, so a download without a partial file of its own can resume between its own
// tries but not in a later call. An empty TMPDIR counts as unset.
fs::path defaultPartialFile() {
    const char *temporary = std::getenv("TMPDIR");
    const fs::path directory = temporary && *temporary ? temporary : "/tmp";
    return directory / (platform::Uuid::random().string() + ".partial");
}

// A missing or unreadable file counts as 0 bytes, which prepareResume() takes as nothing to
// resume.
std::int64_t fileSize(const fs::path &file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// Failures are of no consequence: a leftover file only costs a fresh start later.
void removeQuietly(const fs::path &file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

// The two go together: a validator left alone would describe bytes that are gone.
void clearPartialDownload(const fs::path &partial) {
    removeQuietly(partial);
    removeQuietly(withSuffix(partial, ".etag"));
}

// An entity tag or a date; an item that is no regular file, or is far larger, counts as none.
constexpr std::uintmax_t kMaxValidatorBytes = 4096;

// Gives nothing when the file can't be read and an empty string when it is blank; prepareResume()
// starts over in both cases.
std::optional<std::string> readValidator(const fs::path &file) {
    std::string text;
    try {
        text = ::platform::readRegularFile(file, kMaxValidatorBytes);
    } catch (const ::platform::FileReadError &) {
        return std::nullopt;
    }
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    // Trims both ends, since the text goes back out as a header value: for \" ab\\n\" first is 1
    // and last is 2, so 2 characters remain.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A weak tag names equivalent, not identical, bytes, so it cannot guard a byte range.
std::optional<std::string> resumeValidator(const HTTPResponse &response) {
    if (const auto tag = response.header("ETag"); tag && !tag->starts_with("W/"))
        return tag;
    return response.header("Last-Modified");
}

// Written beside and renamed over, so a crash never leaves half a validator. Failures are ignored:
// without a validator the next attempt simply starts over.
void storeValidator(const fs::path &file, const HTTPResponse &response) {
    const auto validator = resumeValidator(response);
    if (!validator) {
        // The old validator belongs to earlier bytes and must not vouch for the new ones.
        removeQuietly(file);
        return;
    }
    const fs::path temporary = withSuffix(file, ".tmp");
    {
        std::ofstream output(temporary, std::ios::binary | std::ios::trunc);
        output << *validator;
        // Buffered bytes may fail to reach the disk only at the flush, so it is checked before the
        // rename puts the file in place.
        if (!output.flush()) {
            removeQuietly(temporary);
            return;
        }
    }
    std::error_code error;
    fs::rename(temporary, file, error);
    if (error)
        removeQuietly(temporary);
}

// A content identity that is not a well-formed digest cannot be checked, so it does not block the file.
// `knownDigest` is the file's digest of the identity's kind when the transfer computed it already.
void verifyContent(const fs::path &file, const std::optional<RemoteFile::ContentID> &contentID,
                   const std::string &path, const std::optional<std::string> &knownDigest) {
    if (!contentID || !contentID->isWellFormed())
        return;
    const std::string actual = knownDigest ? *knownDigest : contentID->digestOf(file);
    // Only the expected digest is lowercased, so the computed one has to arrive in lower case.
    if (actual != StringUtils::asciiLowercased(contentID->value))
        throw DownloadError::invalidArtifact(path, "content digest mismatch (expected " + contentID->value + ", got " +
                                                       actual + ")");
}

[[noreturn]] void throwRateLimited(const HTTPResponse &response, const std::string &path) {
    const int status = response.statusCode;
    auto error = DownloadError::rateLimited(status, "Rate limited while downloading " + path + " (HTTP " +
                                                        std::to_string(status) + ")");
    // When the server names a waiting time, it travels with the error to the retry policy;
    // otherwise the plain error is thrown.
    if (const auto wait = HFClient::retryAfter(response))
        throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(error), *wait);
    throw error;
}

// One attempt of FileDownloader::download.
class DownloadAttempt {
public:
    DownloadAttempt(const HTTPRequest &request, const std::string &path, std::int64_t expectedSize,
                    const FileDownloader::Options &options, fs::path partial)
        : request_(request), path_(path), expectedSize_(expectedSize), options_(options), partial_(std::move(partial)),
          validatorFile_(withSuffix(partial_, ".etag")) {}

    fs::path run(int attempt) {
        if (HFClient::offlineMode())
            throw DownloadError::networkDisabled("download(" + path_ + ")");
        // A fresh copy for each try, so the range headers of one try don't leak into the next.
        HTTPRequest request = request_;
        // Must come before prepareResume(), which may verify the file on disk: a digest left from
        // an earlier try would be taken for that file's.
        bodySHA256_.reset();
        const auto resumeOffset = prepareResume(request, attempt);
        // No offset means the file is already complete, whereas offset 0 means a download from the
        // start.
        if (!resumeOffset)
            return partial_;
        const HTTPResponse response = transfer(request, *resumeOffset);
        judge(response);
        return partial_;
    }

private:
    // The offset to resume from, with the range headers set on `request`; none when the partial file
    // is already the complete file.
    std::optional<std::int64_t> prepareResume(HTTPRequest &request, int attempt) {
        const std::int64_t size = fileSize(partial_);
        const auto validator = readValidator(validatorFile_);
        if (size < 1)
            return 0;
        // Without a validator nothing shows whether the server still has the same bytes, so
        // appending could join two different versions.
        if (!validator || validator->empty()) {
            clearPartialDownload(partial_);
            return 0;
        }
        // With 1000 bytes expected, a partial file of 1000 is checked as finished, one of 1200
        // fails the size check and is discarded, and one of 600 is resumed. When the size is
        // unknown, a range is requested in any case.
        if (expectedSize_ >= 1 && size >= expectedSize_) {
            if (isComplete())
                return std::nullopt;
            clearPartialDownload(partial_);
            return 0;
        }
        // 600 bytes on disk cover offsets 0 to 599, so the range begins at 600.
        request.headers.set("Range", "bytes=" + std::to_string(size) + "-");
        // If the validator no longer matches, the server answers with the whole file and status
        // 200 instead of a 206 range.
        request.headers.set("If-Range", *validator);
        ModelHub::logger().info("Resuming " + path_ + " from byte " + std::to_string(size) + " (attempt " +
                                std::to_string(attempt) + ")");
        return size;
    }

    bool isComplete() {
        try {
            // There is no response to look at here, so the Content-Type check is skipped; size,
            // markup and digest are still checked.
            accept(nullptr);
            return true;
        } catch (const DownloadError &) {
            // Refused as it stands: it is downloaded again from the start.
            return false;
        }
    }

    HTTPResponse transfer(const HTTPRequest &request, std::int64_t resumeOffset) {
        FileDownloader::StreamOptions stream;
        stream.resumeOffset = resumeOffset;
        stream.minStallBytes = options_.config.minStallBytes;
        stream.stallWindow = options_.config.stallWindow;
        stream.session = options_.session;
        stream.onProgress = options_.onProgress;
        stream.onResponse = [this](const HTTPResponse &response) {
            // A 206 continues the bytes that the stored validator already describes; any other
            // success brings a new body with its own validator.
            if (response.isSuccess() && response.statusCode != 206)
                storeValidator(validatorFile_, response);
        };
        if (checksSHA256())
            stream.onBodySHA256 = [this](const std::string &digest) { bodySHA256_ = digest; };
        stream.cancellation = options_.cancellation;
        try {
            // Errors of other kinds leave the partial file and its validator in place, so that the
            // next try can resume.
            return FileDownloader::streamDownload(request, partial_, path_, stream);
        } catch (const DownloadError &error) {
            // A resumed range the partial file cannot take: start over next time.
            if (error.errorCode() == DownloadErrorCode::invalidArtifact)
                clearPartialDownload(partial_);
            throw;
        }
    }

    void judge(const HTTPResponse &response) {
        const int status = response.statusCode;
        // Tested ahead of the general failure below, so that the server's waiting time isn't lost.
        // The partial file stays.
        if (status == 429 || status == 503)
            throwRateLimited(response, path_);
        if (status == 416) {
            // If the files were kept, the next try would ask for the same range and be refused
            // again.
            clearPartialDownload(partial_);
            throw DownloadError::invalidArtifact(path_, "server rejected resume range (416)");
        }
        if (!response.isSuccess())
            throw DownloadError::downloadFailed(path_, httpStatusError(status));
        try {
            accept(&response);
        } catch (const DownloadError &) {
            // A complete but wrong file must not be resumed, so the next try starts from nothing.
            clearPartialDownload(partial_);
            throw;
        }
    }

    // Checks the partial file as the finished download and drops its validator.
    void accept(const HTTPResponse *response) {
        // The checks on size and first bytes come before the digest, which may have to read the
        // whole file. The validator goes last, once everything has passed; after that,
        // prepareResume() would no longer accept the file as a start.
        FileDownloader::validateDownloadedArtifact(partial_, response, path_, expectedSize_);
        verifyContent(partial_, options_.contentID, path_, bodySHA256_);
        removeQuietly(validatorFile_);
    }

    // The digest from the transfer is a SHA-256, so it may stand in for digestOf() only when the
    // content identity is of that kind.
    bool checksSHA256() const {
        return options_.contentID && options_.contentID->kind == RemoteFile::ContentID::Kind::lfsSHA256 &&
               options_.contentID->isWellFormed();
    }

    // These references point at the arguments of download(), which outlive the attempt because it
    // is a local of that call.
    const HTTPRequest &request_;
    const std::string &path_;
    const std::int64_t expectedSize_;
    const FileDownloader::Options &options_;
    const fs::path partial_;
    // Initialised from partial_, so it must stay declared after it.
    const fs::path validatorFile_;
    // The SHA-256 of the partial file when this attempt's transfer wrote all of it.
    std::optional<std::string> bodySHA256_;
};

} // namespace

fs::path FileDownloader::download(const HTTPRequest &request, const std::string &path, std::int64_t expectedSize,
                                  const Options &options) {
    // One object serves all tries, which keeps the partial file's path the same even when the name
    // was drawn at random.
    DownloadAttempt attempt(request, path, expectedSize, options, options.partialFile.value_or(defaultPartialFile()));
    return RetryPolicy::withRetry(
        path, options.maxAttempts, options.minBackoff, ModelHub::logger(),
        [&](int number) { return attempt.run(number); }, options.cancellation);
}

HTTPResponse FileDownloader::streamDownload(const HTTPRequest &request, const fs::path &to, const std::string &path,
                                            const StreamOptions &options) {
    StreamingDownloadDelegate delegate({to, options.resumeOffset, path, options.minStallBytes, options.stallWindow,
                                        options.onProgress, options.onResponse, options.onBodySHA256});
    // Without a session in the options, the one from HFClient is used.
    platform::net::HTTPClient &session = options.session ? *options.session : HFClient::session();
    return delegate.run(session, request, options.cancellation);
}

std::string FileDownloader::fetchData(const std::string &url, const std::string &description, int maxAttempts,
                                      double minBackoff, const platform::CancellationToken &cancellation) {
    return ModelHub::fetchFile(url, description, maxAttempts, minBackoff, cancellation);
}

void FileDownloader::validateDownloadedArtifact(const fs::path &at, const HTTPResponse *response,
                                                const std::string &path, std::int64_t expectedSize) {
    if (response)
        if (const auto type = response->header("Content-Type")) {
            // Media types ignore case and may carry parameters, so \"Text/HTML; charset=utf-8\"
            // has to match too.
            const auto lowered = StringUtils::asciiLowercased(*type);
            if (lowered.find("text/html") != std::string::npos)
                throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + lowered);
        }
    std::error_code error;
    const auto size = fs::file_size(at, error);
    // A file whose size can't be read is refused in the same way as an empty one.
    if (error || size == 0)
        throw DownloadError::invalidArtifact(path, "empty file");
    std::string head;
    try {
        head = ::platform::readRegularFileHead(at, kSniffedBytes).bytes;
    } catch (const ::platform::FileReadError &failure) {
        throw DownloadError::invalidArtifact(path, failure.what());
    }
    // Comes before the size check, so that an error page is reported as HTML and not as a size
    // mismatch.
    if (HFClient::looksLikeHTML(head))
        throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
    // An expected size of 0 or less means unknown and skips the comparison; the sign test also
    // makes the cast to unsigned sound.
    if (expectedSize > 0 && static_cast<std::uintmax_t>(expectedSize) != size)
        throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(expectedSize) +
                                                       " bytes, got " + std::to_string(size) + ")");
}

} // namespace sonvale
