/*
 * Downloads an asset either into memory or through a temporary file beside the destination, and
 * puts it in place once the status and the content have been checked. ensure() answers from disk
 * when it may, refuses in offline mode and otherwise picks one of the two transfers, which end in
 * the descriptor's writer or mover or in the default one. TemporaryFile owns the unfinished file
 * and deletes it on any exception before release(). The naming pattern of these files is shared
 * with the cleanup functions, which use it to recognise what a killed process left behind.
 */
#include "Sonvale/Shared/AssetDownloader.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/Shared/Download/LeftoverRemoval.hpp"
#include "platform/net/HTTPClient.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <fstream>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>

namespace sonvale {

namespace {

namespace fs = std::filesystem;
using platform::net::HTTPBodySink;
using platform::net::HTTPRequest;
using platform::net::HTTPResponse;

// Assets are fetched without a deadline of their own; only a connection that stays quiet this long fails.
constexpr double kRequestTimeout = 60.0;
// Just this much of the start is kept for the HTML check, so a streamed body never has to be held
// in memory.
constexpr std::size_t kSniffedBytes = 512;

HTTPRequest plainGet(const std::string &url) {
    HTTPRequest request;
    request.url = url;
    request.timeout = kRequestTimeout;
    return request;
}

[[noreturn]] void throwErrno(const std::string &what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Temporary files are named "." + the destination's name + "." + six letters or digits.
constexpr std::size_t kTemporarySuffixLength = 6;

fs::path temporaryFilePattern(const fs::path &destination) {
    // Staying in the destination's folder keeps the later rename on one file system, where it is
    // atomic. For "models/lex.json" the pattern is "models/.lex.json.XXXXXX"; isTemporaryFileOf
    // must accept the same shape.
    return destination.parent_path() /
           ("." + destination.filename().string() + "." + std::string(kTemporarySuffixLength, 'X'));
}

bool isTemporaryFileOf(const fs::path &destination, const std::string &name) {
    const std::string prefix = "." + destination.filename().string() + ".";
    // The exact length is part of the test: for "lex.json", ".lex.json.a1B2c3" matches and
    // ".lex.json.bak" does not. It also makes sure that the suffix checked below exists.
    if (name.size() != prefix.size() + kTemporarySuffixLength || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    // The characters are taken as unsigned char because isalnum is undefined for negative values,
    // which bytes of a UTF-8 name can be.
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Creates a file under a new name of the pattern's shape (its X's drawn as mkstemp draws them) with the
// mode every file of the model store gets (0644 less the umask): mkstemp would make it private, and an
// asset must be readable wherever the store's other files are, by another user of a store set up for
// all. Returns the descriptor, -1 with errno set when it could not.
int createNamedLike(std::string &pattern) {
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static constexpr int kAttempts = 100;
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    const std::size_t suffix = pattern.size() - kTemporarySuffixLength;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        for (std::size_t i = suffix; i < pattern.size(); ++i)
            pattern[i] = kLetters[pick(entropy)];
        // O_EXCL makes the call fail when the name is taken, even by a symbolic link, so no
        // existing file is ever opened or overwritten.
        const int descriptor = ::open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Only a name collision is worth another draw; a missing folder or a denied permission
        // would fail the same way under any name.
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    // Every attempt collided, so errno is still EEXIST for the caller.
    return -1;
}

// A file beside `destination` that is removed again unless it was handed on.
class TemporaryFile {
public:
    // The destination's folder must exist already. When creation fails the constructor throws, and
    // no destructor runs because there is nothing to remove.
    explicit TemporaryFile(const fs::path &destination) {
        std::string pattern = temporaryFilePattern(destination).string();
        descriptor_ = createNamedLike(pattern);
        if (descriptor_ < 0)
            throwErrno("Cannot create a temporary file for " + destination.string());
        path_ = pattern;
    }
    // Runs on success and on failure alike; an empty path means the file was released. The removal
    // error is dropped because a destructor must not throw.
    ~TemporaryFile() {
        closeFile();
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    void append(std::string_view bytes) {
        // Collects the head across chunks: after two chunks of 300 bytes it holds all of the first
        // and 212 bytes of the second.
        if (head_.size() < kSniffedBytes)
            head_.append(bytes.substr(0, kSniffedBytes - head_.size()));
        size_ += bytes.size();
        // write() may take fewer bytes than it was given, so the loop goes on with the rest until
        // nothing is left.
        while (!bytes.empty()) {
            const auto written = ::write(descriptor_, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throwErrno("Cannot write " + path_.string());
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    void finish() {
        // The data is forced to disk before the file gets its final name; otherwise a crash after
        // the rename could leave an incomplete file under that name.
        if (::fsync(descriptor_) != 0)
            throwErrno("Cannot write " + path_.string());
        closeFile();
    }
    // The file stays where it is; someone else owns it now.
    void release() { path_.clear(); }

    const fs::path &path() const { return path_; }
    std::size_t size() const { return size_; }
    // The first bytes written, enough to recognise an HTML page.
    const std::string &head() const { return head_; }

private:
    void closeFile() {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        // Marks the descriptor as closed, so that the destructor after finish() does not close a
        // number the system may have given to another file.
        descriptor_ = -1;
    }

    // Empty once released; until then the destructor deletes this file.
    fs::path path_;
    int descriptor_ = -1;
    std::size_t size_ = 0;
    std::string head_;
};

void requireSuccess(const HTTPResponse &response, const std::string &description) {
    // A status of zero or below means that no HTTP status was received, and is reported as -1.
    if (!response.isSuccess())
        throw AssetDownloader::Error(description, response.statusCode > 0 ? response.statusCode : -1);
}

// An error page served with a success status must not become the asset for good.
void requireArtifact(std::size_t size, std::string_view head, const std::string &description) {
    if (size == 0)
        throw DownloadError::invalidArtifact(description, "empty file");
    if (HFClient::looksLikeHTML(head))
        throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
}

void makeFolderOf(const fs::path &destination) {
    if (destination.has_parent_path())
        fs::create_directories(destination.parent_path());
}

void transferIntoMemory(const AssetDownloader::Descriptor &descriptor, platform::net::HTTPClient &session,
                        const platform::CancellationToken &cancellation) {
    const auto result = session.fetch(plainGet(descriptor.remoteURL), cancellation);
    // Both checks come before the folder is made, so a refused answer changes nothing on disk.
    requireSuccess(result.response, descriptor.description);
    requireArtifact(result.body.size(), result.body, descriptor.description);
    const auto &writer =
        descriptor.transferMode.writer ? descriptor.transferMode.writer : AssetDownloader::defaultDataWriter();
    makeFolderOf(descriptor.destinationURL);
    writer(result.body, descriptor.destinationURL);
}

// The temporary file is made once the hub has answered with success: a request that fails (the hub out of
// reach, an error status) leaves the destination's folder as it was.
void transferIntoFile(const AssetDownloader::Descriptor &descriptor, platform::net::HTTPClient &session,
                      const platform::CancellationToken &cancellation) {
    std::optional<TemporaryFile> temporary;
    const auto begin = [&] {
        // Called from several places below; just the first call creates the file.
        if (temporary)
            return;
        makeFolderOf(descriptor.destinationURL);
        temporary.emplace(descriptor.destinationURL);
    };
    HTTPBodySink sink;
    // A failing status ends the transfer before its body reaches the disk.
    sink.onResponse = [&](const HTTPResponse &response) {
        // Throws out of the callback on a failing status, before begin() has touched the
        // destination's folder.
        requireSuccess(response, descriptor.description);
        begin();
    };
    sink.onData = [&](std::string_view chunk) {
        begin();
        temporary->append(chunk);
    };
    session.send(plainGet(descriptor.remoteURL), sink, cancellation);
    // Makes sure there is a file to finish even if neither callback ran; its size of zero is then
    // refused below.
    begin();
    temporary->finish();
    // Checked before the mover runs, so an empty body or an HTML page never replaces what is at
    // the destination.
    requireArtifact(temporary->size(), temporary->head(), descriptor.description);
    const auto &mover =
        descriptor.transferMode.mover ? descriptor.transferMode.mover : AssetDownloader::defaultFileMover();
    // If the mover throws, the file is still owned here and gets deleted. After release() nothing
    // here removes it, so a custom mover has to take it away and not merely copy it.
    mover(temporary->path(), descriptor.destinationURL);
    temporary->release();
}

void writeAtomically(const std::string &bytes, const fs::path &destination) {
    TemporaryFile temporary(destination);
    temporary.append(bytes);
    temporary.finish();
    // The rename swaps the new file in as one step: a reader opening the destination gets either
    // the old content or the complete new one.
    fs::rename(temporary.path(), destination);
    temporary.release();
}

void replaceWithMove(const fs::path &temporary, const fs::path &destination) {
    // symlink_status looks at the link itself, so a link with a missing target also counts as
    // present, and the link is removed rather than what it points to.
    if (fs::exists(fs::symlink_status(destination)))
        fs::remove_all(destination);
    fs::rename(temporary, destination);
}

} // namespace

AssetDownloader::Error::Error(std::string description, int statusCode)
    : platform::Error(kDomain, static_cast<int>(ErrorCode::invalidResponse),
                      "Unexpected response (status " + std::to_string(statusCode) + ") while downloading " +
                          description),
      statusCode_(statusCode) {}

AssetDownloader::TransferMode AssetDownloader::TransferMode::data(DataWriter writer) {
    return {Kind::data, std::move(writer), {}};
}

AssetDownloader::TransferMode AssetDownloader::TransferMode::file(FileMover mover) {
    return {Kind::file, {}, std::move(mover)};
}

const AssetDownloader::DataWriter &AssetDownloader::defaultDataWriter() {
    // Lives for the rest of the program, so the transfers can keep a reference to it instead of a
    // copy.
    static const DataWriter writer = writeAtomically;
    return writer;
}

const AssetDownloader::FileMover &AssetDownloader::defaultFileMover() {
    static const FileMover mover = replaceWithMove;
    return mover;
}

fs::path AssetDownloader::ensure(const Descriptor &descriptor, platform::net::HTTPClient &session,
                                 const AppLogger &logger, const platform::CancellationToken &cancellation) {
    const auto &destination = descriptor.destinationURL;
    // Tested before offline mode, so an asset already on disk is still available offline. Only
    // presence counts here, not the content.
    if (descriptor.skipIfExists && fs::exists(fs::symlink_status(destination)))
        return destination;
    if (HFClient::offlineMode())
        throw DownloadError::networkDisabled("ensure(" + descriptor.description + ")");

    logger.info("Downloading " + descriptor.description + "\u2026");
    if (descriptor.transferMode.kind == TransferMode::Kind::file)
        transferIntoFile(descriptor, session, cancellation);
    else
        transferIntoMemory(descriptor, session, cancellation);
    logger.info("Cached " + descriptor.description + " at " + destination.string());
    return destination;
}

bool AssetDownloader::removeLeftoverTemporaryFiles(const fs::path &destination, const AppLogger &logger) {
    bool found = false;
    std::error_code error;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop then ends
    // and the result covers what was seen so far.
    for (fs::directory_iterator entry(destination.parent_path(), error), end; !error && entry != end;
         entry.increment(error)) {
        if (!isTemporaryFileOf(destination, entry->path().filename().string()))
            continue;
        // Set before the removal is tried, so true means that a leftover was found, not that it is
        // gone.
        found = true;
        std::error_code removal;
        fs::remove(entry->path(), removal);
        if (removal)
            reportUnremovedLeftover(logger, entry->path(), removal);
        else
            logger.info("Removed " + entry->path().string() + ", left by a transfer that was interrupted");
    }
    return found;
}

bool AssetDownloader::hasLeftoverTemporaryFiles(const fs::path &destination) {
    std::error_code error;
    for (fs::directory_iterator entry(destination.parent_path(), error), end; !error && entry != end;
         entry.increment(error))
        if (isTemporaryFileOf(destination, entry->path().filename().string()))
            return true;
    return false;
}

std::string AssetDownloader::fetchData(const std::string &url, const std::string &description,
                                       platform::net::HTTPClient &session, const AppLogger &logger,
                                       const platform::CancellationToken &cancellation) {
    if (HFClient::offlineMode())
        throw DownloadError::networkDisabled("fetchData(" + description + ")");
    logger.debug("Fetching " + description + " from " + url);
    auto result = session.fetch(plainGet(url), cancellation);
    requireSuccess(result.response, description);
    // The body is a member of a local object, which a plain return would copy; the move avoids
    // that. Unlike in ensure(), an empty or HTML body is returned as it is.
    return std::move(result.body);
}

} // namespace sonvale
