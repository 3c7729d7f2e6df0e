/*
 * Runs AssetDownloader through a curl client against a local test server, mostly once for each
 * transfer mode: data, which hands the body to a writer, and file, which moves a downloaded file
 * into place. The fixture's server answers each request with the current scripted response, which
 * a test swaps before it calls ensure. Tests then look at three things: the returned path or the
 * error, what is left on disk, and what was logged or requested.
 */
#include "Sonvale/Shared/AssetDownloader.hpp"
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "platform/net/CurlHTTPClient.hpp"
#include "support/FileContents.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/hub/HubTestServer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using Mode = AssetDownloader::TransferMode;
using testing::HubTestServer;
using testing::LogCapture;
using testing::ScopedHub;
using testing::ScriptedResponse;
using testing::TemporaryDirectory;

// A missing file reads as empty text, just like an empty one, so tests that must tell them apart
// check the folder as well.
std::string contentsOf(const fs::path &file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// What a transfer left in the destination's folder; a failed request does not even make the folder.
std::vector<std::string> leftIn(const fs::path &folder) {
    return fs::exists(folder) ? testing::entryNames(folder) : std::vector<std::string>{};
}

// Member order matters: the server's handler uses mutex_ and next_, so both are declared before
// server_ and outlive it, and hub_ needs the address of the running server.
class AssetDownloaderTest : public ::testing::Test {
protected:
    // The two parent folders do not exist at first, so a successful download also has to create
    // them.
    AssetDownloader::Descriptor descriptor(Mode mode, bool skipIfExists = true) {
        return {"French lexicon", server_.url("/lexicon.json"), directory_ / "g2p" / "fr" / "lexicon.json",
                skipIfExists, std::move(mode)};
    }
    fs::path ensure(const AssetDownloader::Descriptor &descriptor) {
        return AssetDownloader::ensure(descriptor, session_, logger_);
    }

    // The response stays in force for all later requests of the test, not just the next one.
    void respondWith(ScriptedResponse response) {
        std::lock_guard lock(mutex_);
        next_ = std::move(response);
    }

    std::mutex mutex_; // the server answers on its own threads
    ScriptedResponse next_ = ScriptedResponse::text(200, "{\"bonjour\": \"b\"}");
    HubTestServer server_{[this](const testing::RecordedRequest &) {
        std::lock_guard lock(mutex_);
        return next_;
    }};
    ScopedHub hub_{server_.baseURL()};
    TemporaryDirectory directory_;
    platform::net::CurlHTTPClient session_;
    AppLogger logger_{"KokoroResources"};
    LogCapture log_;
};

TEST_F(AssetDownloaderTest, DownloadsIntoNewFoldersInEitherMode) {
    for (const auto &mode : {Mode::data(), Mode::file()}) {
        const auto wanted = descriptor(mode);
        // Without this the file from the first mode would still be there, and the second mode
        // would skip its download and prove nothing.
        fs::remove_all(directory_ / "g2p");
        log_.clear();

        EXPECT_EQ(ensure(wanted), wanted.destinationURL);

        EXPECT_EQ(contentsOf(wanted.destinationURL), "{\"bonjour\": \"b\"}");
        // The exact listing also shows that no temporary file stays beside the finished one.
        EXPECT_EQ(testing::entryNames(wanted.destinationURL.parent_path()), std::vector<std::string>{"lexicon.json"});
        EXPECT_EQ(log_.messages(),
                  (std::vector<std::string>{"Downloading French lexicon\u2026",
                                            "Cached French lexicon at " + wanted.destinationURL.string()}));
    }
}

// An asset is an ordinary file of the store: readable by whoever may read the store's other files (another
// user of a store set up for everyone), as the file-creation mask allows.
TEST_F(AssetDownloaderTest, AFetchedFileGetsTheModeOfAnyNewFile) {
    // The expected modes are 0644, 0640 and 0600. A file created privately with 0600 and merely
    // moved into place would pass only under the last mask.
    for (const ::mode_t mask : {0022, 0027, 0077})
        for (const auto &mode : {Mode::data(), Mode::file()}) {
            SCOPED_TRACE(std::to_string(mask));
            const auto wanted = descriptor(mode);
            fs::remove_all(directory_ / "g2p");
            // The mask belongs to the whole process, so the previous one is kept and put back as
            // soon as the download is done.
            const ::mode_t previous = ::umask(mask);
            ensure(wanted);
            ::umask(previous);
            EXPECT_EQ(static_cast<::mode_t>(fs::status(wanted.destinationURL).permissions()), 0644 & ~mask);
        }
}

TEST_F(AssetDownloaderTest, AnExistingFileIsKeptWithoutARequest) {
    const auto wanted = descriptor(Mode::file());
    fs::create_directories(wanted.destinationURL.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // ensure looks.
    std::ofstream(wanted.destinationURL) << "old";

    EXPECT_EQ(ensure(wanted), wanted.destinationURL);

    EXPECT_EQ(contentsOf(wanted.destinationURL), "old");
    // The unchanged text alone would not rule out a needless request, so the server's count and
    // the empty log are checked too.
    EXPECT_EQ(server_.requestCount(), 0u);
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(AssetDownloaderTest, WithoutSkipAnExistingFileIsReplaced) {
    for (const auto &mode : {Mode::data(), Mode::file()}) {
        const auto wanted = descriptor(mode, false);
        fs::create_directories(wanted.destinationURL.parent_path());
        // Written anew for each mode, since the first pass leaves the downloaded text behind and
        // the second could then pass without replacing anything.
        std::ofstream(wanted.destinationURL) << "old";
        ensure(wanted);
        EXPECT_EQ(contentsOf(wanted.destinationURL), "{\"bonjour\": \"b\"}");
    }
}

TEST_F(AssetDownloaderTest, AFailingStatusThrowsAndWritesNothing) {
    respondWith(ScriptedResponse::text(404, "Entry not found"));
    for (const auto &mode : {Mode::data(), Mode::file()}) {
        try {
            ensure(descriptor(mode));
            FAIL() << "expected a failure";
        } catch (const AssetDownloader::Error &error) {
            // The message names the asset by its description, not by its URL or path.
            EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading French lexicon");
            EXPECT_EQ(error.statusCode(), 404);
        }
        // Stricter than an empty folder: the status has to be judged before any parent folder is
        // created.
        EXPECT_FALSE(fs::exists(directory_ / "g2p")) << "a refused request made the folder";
    }
}

TEST_F(AssetDownloaderTest, RefusesToCacheAnEmptyOrHTMLBody) {
    struct Case {
        std::string body;
        const char *reason;
    };
    // Both bodies arrive with status 200, so only a look at the content can refuse them. Caching
    // one would be lasting, because a later call with skipIfExists would keep the file.
    for (const auto &c : {Case{"", "empty file"},
                          Case{"<!doctype html><p>Rate limited</p>", "response body begins with HTML markup"}}) {
        respondWith(ScriptedResponse::text(200, c.body));
        for (const auto &mode : {Mode::data(), Mode::file()}) {
            try {
                ensure(descriptor(mode));
                FAIL() << "expected a refusal";
            } catch (const DownloadError &error) {
                // A bad body is reported as a DownloadError with its own code and reason, unlike a
                // bad status, which is an AssetDownloader::Error. Its path holds the asset's
                // description.
                EXPECT_EQ(error.errorCode(), DownloadErrorCode::invalidArtifact);
                EXPECT_EQ(error.reason(), c.reason);
                EXPECT_EQ(error.path(), "French lexicon");
            }
            // The folder may exist by now, but it must hold neither the refused file nor a
            // temporary one.
            EXPECT_TRUE(leftIn(directory_ / "g2p" / "fr").empty()) << c.reason;
        }
    }
}

TEST_F(AssetDownloaderTest, OfflineModeRefusesBeforeAnyRequest) {
    HFClient::setOfflineMode(true);
    try {
        ensure(descriptor(Mode::data()));
        FAIL() << "expected a refusal";
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.errorCode(), DownloadErrorCode::networkDisabled);
        EXPECT_STREQ(error.what(), "Sonvale offline mode: ensure(French lexicon) blocked");
    }
    // Offline mode has to be checked before the network and the disk are touched, so there is
    // neither a request nor a folder.
    EXPECT_EQ(server_.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(directory_ / "g2p"));
}

TEST_F(AssetDownloaderTest, FetchDataReturnsTheBodyOrTheStatus) {
    // fetchData hands the body back as text and takes no destination. A failing status throws the
    // same error type as ensure does.
    EXPECT_EQ(AssetDownloader::fetchData(server_.url("/index.json"), "index", session_, logger_),
              "{\"bonjour\": \"b\"}");
    EXPECT_TRUE(log_.contains("Fetching index from " + server_.url("/index.json")));
    respondWith(ScriptedResponse::text(500, "oops"));
    EXPECT_THROW(AssetDownloader::fetchData(server_.url("/index.json"), "index", session_, logger_),
                 AssetDownloader::Error);
}

TEST_F(AssetDownloaderTest, AFailingWriterOrMoverReachesTheCaller) {
    // Each mode accepts its own final step, a writer for data and a mover for file. An exception
    // from either must reach the caller unchanged in kind, and in file mode the finished download
    // must not stay behind in the destination folder.
    auto refusingWriter = [](const std::string &, const fs::path &) { throw std::runtime_error("read-only"); };
    auto refusingMover = [](const fs::path &, const fs::path &) { throw std::runtime_error("read-only"); };
    EXPECT_THROW(ensure(descriptor(Mode::data(refusingWriter))), std::runtime_error);
    EXPECT_THROW(ensure(descriptor(Mode::file(refusingMover))), std::runtime_error);
    EXPECT_TRUE(leftIn(directory_ / "g2p" / "fr").empty());
}

// A session whose answers are not HTTP at all (a status of 0), as some other transport may give.
class NonHTTPSession : public platform::net::HTTPClient {
public:
    platform::net::HTTPResponse send(const platform::net::HTTPRequest &request, const platform::net::HTTPBodySink &sink,
                                     const platform::CancellationToken &) override {
        // The status keeps its default while a body is still delivered, so a refusal must rest on
        // the status and not on missing data.
        platform::net::HTTPResponse response;
        response.url = request.url;
        // Both callbacks are optional, and the response is announced before its data, the order a
        // receiver needs to judge the status first.
        if (sink.onResponse)
            sink.onResponse(response);
        if (sink.onData)
            sink.onData("not http");
        return response;
    }
};

TEST_F(AssetDownloaderTest, AnAnswerThatIsNotHTTPHasStatusMinusOne) {
    NonHTTPSession session;
    for (const auto &mode : {Mode::data(), Mode::file()}) {
        try {
            // Calls ensure directly because the fixture's helper always passes its own curl
            // session.
            AssetDownloader::ensure(descriptor(mode), session, logger_);
            FAIL() << "expected a failure";
        } catch (const AssetDownloader::Error &error) {
            // A status of 0 is reported as -1, in the error's code as well as in its message.
            EXPECT_EQ(error.statusCode(), -1);
            EXPECT_STREQ(error.what(), "Unexpected response (status -1) while downloading French lexicon");
        }
        EXPECT_TRUE(leftIn(directory_ / "g2p" / "fr").empty());
    }
}

// What a transfer killed midway leaves beside its destination goes, and nothing else: not the destination,
// not another file's temporary file, not names that only look alike.
TEST_F(AssetDownloaderTest, LeftoverTemporaryFilesOfTheDestinationAloneAreRemoved) {
    const fs::path destination = directory_ / "lexicon.json";
    struct Case {
        const char *name;
        bool leftover;
    };
    // A leftover is a dot, the destination's file name, another dot and exactly six letters or
    // digits. The near misses have five or seven characters, a hyphen, a longer word, another
    // file's name or no leading dot.
    const Case cases[] = {
        {".lexicon.json.Ab12Cd", true},     {".lexicon.json.000000", true},   {"lexicon.json", false},
        {".lexicon.json.Ab12C", false},     {".lexicon.json.Ab12Cde", false}, {".lexicon.json.Ab-2Cd", false},
        {".lexicon.json.set-aside", false}, {".other.json.Ab12Cd", false},    {"lexicon.json.Ab12Cd", false},
    };
    for (const auto &c : cases)
        testing::writeFile(directory_ / c.name, "x");
    // The result tells whether something was removed, so the second call below, with no leftover
    // in the folder, returns false.
    EXPECT_TRUE(AssetDownloader::removeLeftoverTemporaryFiles(destination, logger_));
    for (const auto &c : cases)
        EXPECT_EQ(fs::exists(directory_ / c.name), !c.leftover) << c.name;
    EXPECT_FALSE(AssetDownloader::removeLeftoverTemporaryFiles(destination, logger_));
}

} // namespace
} // namespace sonvale
