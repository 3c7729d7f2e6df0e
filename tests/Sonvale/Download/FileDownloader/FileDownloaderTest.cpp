/*
 * Runs FileDownloader against a loopback server and checks the bytes left on disk, the requests
 * sent and the error thrown. A test scripts the server's answers, may lay down a partial file with
 * its validator to invite a resume, adjusts options_ and then downloads. The Range header of a
 * recorded request tells whether that attempt resumed or started over. Waits between retries are
 * recorded without sleeping, whereas stall windows and trickled bodies take real time. Serving
 * again replaces the server, so its request count starts from zero.
 */
#include "Sonvale/Shared/Download/FileDownloader.hpp"
#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "platform/crypto/Digest.hpp"
#include "support/FileContents.hpp"
#include "support/HostileFiles.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/hub/HubTestServer.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

using platform::crypto::Digest;
using platform::net::HTTPHeaders;
using testing::HubTestServer;
using testing::LogCapture;
using testing::readFile;
using testing::RecordedRequest;
using testing::ScriptedResponse;
using testing::VirtualSleeper;
using testing::writeFile;
namespace fs = std::filesystem;

constexpr const char *kPath = "f.bin";
constexpr std::int64_t kSize = 5000;
const HTTPHeaders kVersion1{{"ETag", "\"v1\""}};

// The pattern repeats every 251 bytes, and within a period no byte value occurs twice. A shift by
// 1000 is 3 * 251 + 247, not a whole number of periods, so bytes written at the wrong offset
// cannot pass for the right ones.
std::string contentOf(char seed, std::size_t size = kSize) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>(seed + i * 31 % 251);
    return content;
}

// Serves `content` with ranges and the given validators, as the hub serves a file.
testing::RequestHandler file(std::string content, HTTPHeaders headers = kVersion1) {
    // The handler owns its content and headers, because it goes on answering requests after this
    // function has returned.
    return [content = std::move(content), headers = std::move(headers)](const RecordedRequest &request) {
        return HubTestServer::serveContent(request, content, headers);
    };
}

// The scripted answers first, then `then` for every later request.
testing::RequestHandler first(std::vector<ScriptedResponse> scripted, testing::RequestHandler then) {
    // Held by pointer because an atomic cannot be copied along with the lambda, and so that copies
    // of the handler continue one count.
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    return [scripted = std::move(scripted), then = std::move(then), next](const RecordedRequest &request) {
        const std::size_t index = (*next)++;
        return index < scripted.size() ? scripted[index] : then(request);
    };
}

class FileDownload : public ::testing::Test {
protected:
    // A partial file of `bytes` with `validator` beside it (none: no validator file).
    void leavePartial(const std::string &bytes, std::optional<std::string> validator = "\"v1\"") {
        writeFile(partial(), bytes);
        if (validator)
            writeFile(validatorFile(), *validator);
    }

    // The URL is built on each call because serve replaces the server. The expected size is what a
    // partial file is measured against: equal means complete, larger means unusable.
    fs::path download(std::int64_t expectedSize = kSize) {
        const auto request = HFClient::authorizedRequest(hub_.server().url("/f.bin"), 30);
        return FileDownloader::download(request, kPath, expectedSize, options_);
    }
    // Catches DownloadError only; an exception of another kind escapes and fails the test.
    DownloadError downloadFailure() {
        return testing::downloadErrorFrom([this] { download(); }, "the download did not fail");
    }

    fs::path partial() const { return directory_.path() / "f.bin.partial"; }
    fs::path validatorFile() const { return directory_.path() / "f.bin.partial.etag"; }
    std::vector<RecordedRequest> requests() const { return hub_.server().requests(); }
    // An empty result means the request was made without a Range header. A request that was never
    // made throws from at instead, so the two cannot be confused.
    std::optional<std::string> rangeOf(std::size_t request) const {
        return requests().at(request).headers.value("Range");
    }

    // Must stay ahead of options_, whose initializer calls partial() and so reads this directory's
    // path.
    testing::TemporaryDirectory directory_;
    VirtualSleeper sleeper_;
    // Holds no server until serve is called, so that has to come before download or requests.
    testing::LoopbackHub hub_;
    // Settings carry over from one download to the next within a test, so a test that downloads
    // again has to reset what should no longer apply.
    FileDownloader::Options options_ = [this] {
        FileDownloader::Options options;
        options.partialFile = partial();
        return options;
    }();
    const std::string content_ = contentOf('a');
};

TEST_F(FileDownload, ResumesFromThePartialFileWithIfRange) {
    LogCapture log;
    hub_.serve(file(content_));
    leavePartial(content_.substr(0, 1000));
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    options_.onProgress = [&](std::int64_t written, std::int64_t expected) {
        progress.emplace_back(written, expected);
    };

    EXPECT_EQ(download(), partial());
    EXPECT_EQ(readFile(partial()), content_);
    EXPECT_FALSE(fs::exists(validatorFile()));
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(rangeOf(0), "bytes=1000-");
    // If-Range makes the range conditional: the server sends the rest only while its copy still
    // matches the validator, and the whole file otherwise.
    EXPECT_EQ(requests()[0].headers.value("If-Range"), "\"v1\"");
    ASSERT_FALSE(progress.empty());
    // Counts include the 1000 bytes already on disk, and the expected total is the whole 5000, not
    // the 4000 still to come.
    EXPECT_GT(progress.front().first, 1000);
    EXPECT_EQ(progress.front().second, kSize);
    EXPECT_EQ(progress.back(), std::make_pair(kSize, kSize));
    EXPECT_TRUE(log.contains("Resuming f.bin from byte 1000 (attempt 1)"));
}

// The server's copy changed: it answers the whole new file, whose validator guards the next resume.
TEST_F(FileDownload, AFullAnswerToAResumeRestartsTheFileAndItsValidator) {
    const std::string changed = contentOf('z');
    const HTTPHeaders version2{{"ETag", "\"v2\""}};
    ScriptedResponse cutShort = ScriptedResponse::text(200, changed, version2);
    // The answer promises the whole body but the connection closes after 2000 bytes, which forces
    // a second attempt.
    cutShort.closeAfter = 2000;
    hub_.serve(first({cutShort}, file(changed, version2)));
    leavePartial(content_.substr(0, 1000));

    download();
    EXPECT_EQ(readFile(partial()), changed);
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(rangeOf(0), "bytes=1000-");
    // Only the new version's 2000 bytes count. Had they been appended to the old 1000, this would
    // ask for byte 3000 of a file with a mixed beginning.
    EXPECT_EQ(rangeOf(1), "bytes=2000-");
    EXPECT_EQ(requests()[1].headers.value("If-Range"), "\"v2\"");
}

TEST_F(FileDownload, ReturnsACompletePartialWithoutAnyRequest) {
    hub_.serve(file(content_));
    leavePartial(content_);
    EXPECT_EQ(download(), partial());
    // No contentID is set here, so a matching size is enough to accept the file.
    EXPECT_EQ(requests().size(), 0u);
    EXPECT_FALSE(fs::exists(validatorFile()));
    EXPECT_EQ(readFile(partial()), content_);
}

TEST_F(FileDownload, StartsFromByteZeroWhenThePartialCannotBeResumed) {
    struct Case {
        const char *name;
        std::string bytes;
        std::optional<std::string> validator;
    };
    // With 6000 bytes on disk for a 5000-byte file there is no rest to ask for. Without a
    // validator, nothing ties the old bytes to the server's present version, and one made of
    // whitespace counts as none.
    const Case cases[] = {
        {"larger than the file", content_ + std::string(1000, 'x'), "\"v1\""},
        {"no validator", content_.substr(0, 1000), std::nullopt},
        {"blank validator", content_.substr(0, 1000), " \n"},
    };
    // leavePartial does not delete an existing validator; the no-validator case relies on the
    // preceding successful download having removed it.
    for (const auto &[name, bytes, validator] : cases) {
        hub_.serve(file(content_));
        leavePartial(bytes, validator);
        download();
        EXPECT_EQ(readFile(partial()), content_) << name;
        ASSERT_EQ(requests().size(), 1u) << name;
        EXPECT_FALSE(rangeOf(0)) << name;
    }
}

// Such a validator is never read (the FIFO is fed one a reader that opens it would resume with).
TEST_F(FileDownload, StartsFromByteZeroWhenTheValidatorIsNoRegularFile) {
    testing::forEachHostileFile(
        directory_.path(), validatorFile().filename().string(), 4097,
        [&](const fs::path &, testing::HostileFile) {
            hub_.serve(file(content_));
            // Passes no validator because the helper has already put its own entry at that path,
            // and that entry has to stay.
            leavePartial(content_.substr(0, 1000), std::nullopt);
            const auto before = requests().size();
            download();
            EXPECT_EQ(readFile(partial()), content_);
            ASSERT_EQ(requests().size(), before + 1);
            EXPECT_FALSE(rangeOf(before));
        },
        {testing::HostileFile::fifo, testing::HostileFile::devZeroLink, testing::HostileFile::oversized}, "\"v1\"");
}

// A transfer cut short leaves the validator that the first full answer stored.
TEST_F(FileDownload, StoresAStrongTagElseTheDateAsTheValidator) {
    const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
    struct Case {
        HTTPHeaders headers;
        std::optional<std::string> want;
    };
    // A weak tag promises equivalent content, not identical bytes, so it cannot guard a byte
    // range. The date takes its place, and with no date nothing is stored.
    const Case cases[] = {
        {{{"ETag", "\"strong\""}, {"Last-Modified", date}}, "\"strong\""},
        {{{"ETag", "W/\"weak\""}, {"Last-Modified", date}}, date},
        {{{"ETag", "W/\"weak\""}}, std::nullopt},
    };
    // A single attempt leaves the files as the cut transfer left them; a retry would resume and
    // finish.
    options_.maxAttempts = 1;
    for (const auto &[headers, want] : cases) {
        ScriptedResponse cutShort = ScriptedResponse::text(200, content_, headers);
        cutShort.closeAfter = 100;
        hub_.serve(HubTestServer::sequence({cutShort}));
        // The stale validator shows that a full answer replaces the old one, or removes it when
        // the answer brings nothing usable.
        leavePartial("", "stale");
        EXPECT_THROW(download(), platform::Error);
        EXPECT_EQ(readFile(partial()), content_.substr(0, 100));
        if (want)
            EXPECT_EQ(readFile(validatorFile()), *want);
        else
            EXPECT_FALSE(fs::exists(validatorFile()));
    }
}

TEST_F(FileDownload, ARejectedRangeClearsThePartialAndTheNextAttemptStartsOver) {
    hub_.serve(first({ScriptedResponse::text(416, "", {{"Content-Range", "bytes */5000"}})}, file(content_)));
    leavePartial(content_.substr(0, 1000));
    download();
    EXPECT_EQ(readFile(partial()), content_);
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(rangeOf(0), "bytes=1000-");
    // The partial is gone, so there is nothing to resume. Keeping it would send the same rejected
    // range again.
    EXPECT_FALSE(rangeOf(1));
}

TEST_F(FileDownload, ANotFoundFailsAtOnceAndKeepsThePartial) {
    hub_.serve(HubTestServer::sequence({ScriptedResponse::text(404, "Entry not found")}));
    leavePartial(content_.substr(0, 1000));
    const auto error = downloadFailure();
    EXPECT_EQ(error.errorCode(), DownloadErrorCode::downloadFailed);
    testing::expectHTTPStatus(error.underlying(), 404);
    EXPECT_EQ(requests().size(), 1u);
    // A 404 says nothing against the bytes already fetched, and the text of its body must not end
    // up in the file.
    EXPECT_EQ(readFile(partial()), content_.substr(0, 1000));
}

TEST_F(FileDownload, ARateLimitKeepsThePartialForTheNextAttempt) {
    hub_.serve(first({ScriptedResponse::text(429, "slow down", {{"Retry-After", "3"}})}, file(content_)));
    leavePartial(content_.substr(0, 1000));
    download();
    EXPECT_EQ(readFile(partial()), content_);
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(rangeOf(1), "bytes=1000-");
    // The wait is the server's Retry-After of 3 seconds, recorded by the sleeper, so the test does
    // not take that long.
    EXPECT_EQ(sleeper_.waits(), std::vector<double>{3.0});
}

TEST_F(FileDownload, RefusesHTMLAndClearsThePartial) {
    struct Case {
        ScriptedResponse response;
        std::string reason;
    };
    // The first body has the right bytes, so the header alone condemns it, whatever its letter
    // case; the reason quotes it in lower case. The second passes the header check, and its markup
    // is found behind a leading newline. It is also far shorter than 5000 bytes, yet the markup is
    // the reason given.
    const Case cases[] = {
        {ScriptedResponse::text(200, content_, {{"Content-Type", "Text/HTML; charset=utf-8"}}),
         "server returned Content-Type: text/html; charset=utf-8"},
        {ScriptedResponse::text(200, "\n<!DOCTYPE html><html>Sign in</html>",
                                {{"Content-Type", "application/octet-stream"}, {"ETag", "\"v1\""}}),
         "response body begins with HTML markup"},
    };
    options_.maxAttempts = 1;
    for (const auto &[response, reason] : cases) {
        hub_.serve(HubTestServer::sequence({response}));
        const auto error = downloadFailure();
        EXPECT_EQ(error.errorCode(), DownloadErrorCode::invalidArtifact);
        EXPECT_EQ(error.reason(), reason);
        // A kept HTML body would be the prefix of the next resume.
        EXPECT_FALSE(fs::exists(partial()));
        EXPECT_FALSE(fs::exists(validatorFile()));
    }
}

TEST_F(FileDownload, AStalledTransferIsCancelledAndTheNextAttemptResumes) {
    // The first answer sends 100 bytes, then nothing. On a machine so busy that no byte arrived before the
    // stall window closed there is nothing to resume from, so the window doubles until bytes came first.
    ScriptedResponse stall = ScriptedResponse::text(200, content_, kVersion1);
    stall.stallAfter = 100;
    // The server sends only 100 bytes, fewer than this threshold, so their arrival does not count
    // as progress.
    options_.config.minStallBytes = 1000;
    // Windows run 0.3, 0.6, 1.2 and so on. A miss at 38.4 still allows another round; a miss at
    // 76.8 fails the test.
    for (double window = 0.3;; window *= 2) {
        SCOPED_TRACE(window);
        LogCapture log;
        // The finished file of the last round would be taken as complete and no request made, so
        // each round starts with nothing on disk.
        fs::remove(partial());
        fs::remove(validatorFile());
        hub_.serve(first({stall}, file(content_)));
        options_.config.stallWindow = window;

        download();
        EXPECT_EQ(readFile(partial()), content_);
        ASSERT_EQ(requests().size(), 2u);
        // The fragment ends before the window's length, which differs from round to round.
        EXPECT_TRUE(log.containsFragment("Download of f.bin stalled (<1000 bytes in "));
        const auto range = rangeOf(1);
        if (range && *range != "bytes=0-")
            break;
        ASSERT_LT(window, 60.0) << "no byte arrived before the stall window closed";
    }
}

TEST_F(FileDownload, AStallIsReportedWithItsWindow) {
    ScriptedResponse stall = ScriptedResponse::text(200, content_, kVersion1);
    stall.stallAfter = 100;
    hub_.serve(HubTestServer::sequence({stall}));
    options_.maxAttempts = 1;
    options_.config.minStallBytes = 1000;
    options_.config.stallWindow = 0.2;
    const auto error = downloadFailure();
    EXPECT_EQ(error.errorCode(), DownloadErrorCode::stalled);
    EXPECT_EQ(error.window(), 0.2);
    // What arrived is kept; on a busy machine the window may close before all 100 bytes were read.
    const std::string kept = readFile(partial()).value_or("");
    EXPECT_LE(kept.size(), 100u);
    EXPECT_EQ(kept, content_.substr(0, kept.size()));
}

TEST_F(FileDownload, NoWatchdogRunsWithoutAStallThreshold) {
    ScriptedResponse slow = ScriptedResponse::text(200, content_.substr(0, 100), kVersion1);
    // Ten chunks with 25 ms between them take over 200 ms, more than four windows of 50 ms, so a
    // running watchdog would have had time to step in.
    slow.trickleChunk = 10;
    slow.tricklePause = std::chrono::milliseconds(25);
    hub_.serve(HubTestServer::sequence({slow}));
    options_.config.minStallBytes = 0;
    options_.config.stallWindow = 0.05;
    // The served body is only 100 bytes long, so the expected size has to match it.
    download(100);
    EXPECT_EQ(requests().size(), 1u);
}

// A range that does not start where the partial file ends would splice two different offsets together.
TEST_F(FileDownload, RefusesAResumedRangeThatStartsElsewhere) {
    // The request asks for byte 1000 onwards, but this answer starts at 0. Appending it would
    // leave 6000 bytes with the beginning in there twice.
    const auto wholeFileAsRange =
        ScriptedResponse::text(206, content_, {{"Content-Range", "bytes 0-4999/5000"}, {"ETag", "\"v1\""}});
    hub_.serve(first({wholeFileAsRange}, file(content_)));
    leavePartial(content_.substr(0, 1000));
    download();
    EXPECT_EQ(readFile(partial()), content_);
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_FALSE(rangeOf(1));

    options_.maxAttempts = 1;
    // These are the right bytes, but without a Content-Range the answer does not say where they
    // start, so it is refused all the same.
    hub_.serve(HubTestServer::sequence({ScriptedResponse::text(206, content_.substr(1000), kVersion1)}));
    leavePartial(content_.substr(0, 1000));
    const auto error = downloadFailure();
    EXPECT_EQ(error.errorCode(), DownloadErrorCode::invalidArtifact);
    EXPECT_EQ(error.reason(), "resumed response starts at byte unknown, not at 1000");
    EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(FileDownload, RefusesContentWhoseDigestIsNotTheListedOneAndRetries) {
    // Has the right length and arrives with the usual ETag, so only the digest can expose it.
    const std::string wrong = contentOf('q');
    hub_.serve(first({ScriptedResponse::text(200, wrong, kVersion1)}, file(content_)));
    options_.contentID = RemoteFile::ContentID::lfsSHA256(Digest::hex(Digest::Algorithm::sha256, content_));
    download();
    EXPECT_EQ(readFile(partial()), content_);
    EXPECT_EQ(requests().size(), 2u);

    // A complete partial with the wrong content is fetched again too.
    hub_.serve(file(content_));
    writeFile(partial(), wrong);
    // With a matching size and a validator in place the file looks finished; the digest is what
    // forces the new request.
    writeFile(validatorFile(), "\"v1\"");
    // A git blob ID is the SHA-1 of a header, a zero byte and the content. The zero is added as
    // its own string because a literal converted to std::string ends at its first zero.
    options_.contentID = RemoteFile::ContentID::gitBlobSHA1(
        Digest::hex(Digest::Algorithm::sha1, "blob 5000" + std::string(1, '\0') + content_));
    download();
    EXPECT_EQ(readFile(partial()), content_);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_FALSE(rangeOf(0));
}

// The digest of a body written from byte 0 is taken as it lands; a resumed body has none, so a download
// resumed onto a damaged prefix is still judged by the bytes on disk.
TEST_F(FileDownload, HashesABodyWrittenFromTheStartAndRereadsAResumedOne) {
    hub_.serve(file(content_));
    std::vector<std::string> digests;
    FileDownloader::StreamOptions stream;
    stream.onBodySHA256 = [&](const std::string &digest) { digests.push_back(digest); };
    const auto request = HFClient::authorizedRequest(hub_.server().url("/f.bin"), 30);
    FileDownloader::streamDownload(request, partial(), kPath, stream);
    EXPECT_EQ(digests, std::vector<std::string>{Digest::hex(Digest::Algorithm::sha256, content_)});

    auto ranged = request;
    // The Range header and resumeOffset are set separately here and have to name the same byte,
    // which is also the length of the partial file.
    ranged.headers.set("Range", "bytes=1000-");
    stream.resumeOffset = 1000;
    writeFile(partial(), content_.substr(0, 1000));
    FileDownloader::streamDownload(ranged, partial(), kPath, stream);
    EXPECT_EQ(readFile(partial()), content_);
    // The callback did not run again: a digest of the last 4000 bytes alone would say nothing
    // about the whole file.
    EXPECT_EQ(digests.size(), 1u);

    std::string damaged = content_.substr(0, 1000);
    // Flipping one bit keeps the length and the validator plausible, so the resume itself succeeds
    // and the fault shows only when the whole file is hashed.
    damaged[10] ^= 1;
    leavePartial(damaged);
    // With a further attempt the file would be fetched afresh and the refusal would not surface.
    options_.maxAttempts = 1;
    options_.contentID = RemoteFile::ContentID::lfsSHA256(Digest::hex(Digest::Algorithm::sha256, content_));
    EXPECT_EQ(downloadFailure().errorCode(), DownloadErrorCode::invalidArtifact);
}

TEST_F(FileDownload, ACancelledDownloadKeepsItsBytesForTheNextOne) {
    ScriptedResponse trickle = ScriptedResponse::text(200, content_, kVersion1);
    // Small chunks with pauses leave the cancellation time to take effect long before the 5000
    // bytes are through.
    trickle.trickleChunk = 500;
    trickle.tricklePause = std::chrono::milliseconds(10);
    hub_.serve(first({trickle}, file(content_)));
    platform::CancellationSource source;
    options_.cancellation = source.token();
    // Cancels from inside the transfer's own progress callback, once 1000 bytes have been
    // reported.
    options_.onProgress = [&](std::int64_t written, std::int64_t) {
        if (written >= 1000)
            source.cancel();
    };
    EXPECT_THROW(download(), platform::CancellationError);
    EXPECT_EQ(requests().size(), 1u);
    // Measured, not assumed, because more bytes may land between the cancel and the stop. If 1500
    // were kept, the next request would ask for bytes=1500-.
    const auto kept = fs::file_size(partial());
    EXPECT_GE(kept, 1000u);

    // A cancelled token stays cancelled, so the second download needs a fresh one.
    options_.cancellation = {};
    options_.onProgress = {};
    download();
    EXPECT_EQ(readFile(partial()), content_);
    EXPECT_EQ(rangeOf(1), "bytes=" + std::to_string(kept) + "-");
}

TEST_F(FileDownload, RefusesBeforeAnyRequestWhenCancelledOrOffline) {
    hub_.serve(file(content_));
    platform::CancellationSource source;
    source.cancel();
    options_.cancellation = source.token();
    EXPECT_THROW(download(), platform::CancellationError);

    // Clears the token so that offline mode is the only reason left to refuse.
    options_.cancellation = {};
    // Has to follow serve, which turns offline mode off; the hub turns it off again when the
    // fixture is destroyed.
    HFClient::setOfflineMode(true);
    const auto error = downloadFailure();
    EXPECT_EQ(error.errorCode(), DownloadErrorCode::networkDisabled);
    EXPECT_EQ(error.operation(), "download(f.bin)");
    // One server saw both attempts, so a count of zero covers the cancelled and the offline
    // download alike.
    EXPECT_EQ(requests().size(), 0u);
}

TEST_F(FileDownload, DefaultsToAUniquePartialFileInTheTemporaryDirectory) {
    // Redirects the system's temporary directory into the test's own, so the chosen path can be
    // checked and stays out of the shared one.
    testing::ScopedEnvironment temporary("TMPDIR", directory_.path().string());
    hub_.serve(file(content_));
    // Drops the path set by the fixture, which leaves the choice to the downloader.
    options_.partialFile.reset();
    const auto result = download();
    EXPECT_EQ(result.parent_path(), directory_.path());
    EXPECT_EQ(result.extension(), ".partial");
    EXPECT_EQ(result.stem().string().size(), 36u);
    EXPECT_EQ(readFile(result), content_);
}

} // namespace
} // namespace sonvale
