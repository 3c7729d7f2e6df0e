/*
 * Tests the listing of a repository tree over a hub's paged JSON interface: order, filtering,
 * paging, entry parsing and failures. The fixture runs a loopback server that answers by exact
 * request target, so a test lays out a tree as a map from targets to pages and then checks both
 * the files returned and the requests made. Small helpers build the JSON entries and pages. Two
 * further tests replace the server by in-memory functions that would go on without end, to check
 * the limits on pages and depth.
 */
#include "Sonvale/Shared/Download/HFTreeLister.hpp"
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "support/LogCapture.hpp"
#include "support/hub/HubTestServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>

namespace sonvale {
namespace {

using platform::net::HTTPHeaders;
using platform::net::HTTPResult;
using testing::HubTestServer;
using testing::LogCapture;
using testing::RecordedRequest;
using testing::ScopedHub;
using testing::ScopedTokens;
using testing::ScriptedResponse;
using ContentID = RemoteFile::ContentID;

// The request target of the repository root; a folder's target is this with "/" and the folder's
// path added.
constexpr const char *kRoot = "/api/models/org/repo/tree/main";
constexpr const char *kToken = "hf_ListingToken";

// The path goes into the JSON as it is, so it must not contain quotes or backslashes.
std::string fileEntry(const std::string &path, int size = 1) {
    return R"({"type":"file","path":")" + path + R"(","size":)" + std::to_string(size) + "}";
}
std::string folderEntry(const std::string &path) {
    return R"({"type":"directory","path":")" + path + R"("})";
}
// A comma goes before each entry but the first, and an empty list gives "[]", a valid page without
// entries.
std::string array(const std::vector<std::string> &entries) {
    std::string body = "[";
    for (std::size_t i = 0; i < entries.size(); ++i)
        body += (i ? "," : "") + entries[i];
    return body + "]";
}
// A next address becomes a Link header with rel="next", the way the hub announces a further page;
// without one the page is the last.
ScriptedResponse page(const std::vector<std::string> &entries, const std::string &next = {}) {
    HTTPHeaders headers{{"Content-Type", "application/json"}};
    if (!next.empty())
        headers.set("Link", "<" + next + ">; rel=\"next\"");
    return ScriptedResponse::text(200, array(entries), headers);
}

std::vector<std::string> paths(const std::vector<RemoteFile> &files) {
    std::vector<std::string> result;
    for (const auto &file : files)
        result.push_back(file.path);
    return result;
}

// A loopback hub answering by request target (path and query); other targets get 404.
class TreeListing : public ::testing::Test {
protected:
    // Replaces the earlier answers, so a test may call it again between listings. Targets must
    // match in full, query included. Answers are functions, run when the request comes in, which
    // lets a page contain the server's own address.
    void serve(std::map<std::string, std::function<ScriptedResponse()>> byTarget) {
        hub_.serve([byTarget = std::move(byTarget)](const RecordedRequest &request) {
            const auto found = byTarget.find(request.target);
            return found == byTarget.end() ? ScriptedResponse::text(404, R"({"error":"not found"})") : found->second();
        });
    }
    static std::function<ScriptedResponse()> answer(ScriptedResponse response) {
        return [response] { return response; };
    }

    // An empty filter is replaced by one that accepts everything. The fetch uses the real client
    // session, so tokens and offline mode act as they do in production use.
    std::vector<RemoteFile> list(const std::string &startingAt = {}, HFTreeLister::Include include = {}) {
        if (!include)
            include = [](const std::string &, bool) { return true; };
        return HFTreeLister::listTree("org/repo", "main", startingAt, include,
                                      HFTreeLister::fetch(HFClient::session()));
    }
    // Gives the targets in the order the server recorded them, so tests can check the order of the
    // walk as well as its extent.
    std::vector<std::string> targets() const {
        std::vector<std::string> result;
        for (const auto &request : hub_.server().requests())
            result.push_back(request.target);
        return result;
    }
    DownloadError listingFailure() {
        return testing::downloadErrorFrom([this] { list(); }, "the listing did not fail");
    }

    // Sets the token that the first test expects to find in the Authorization header.
    ScopedTokens tokens_{kToken};
    testing::LoopbackHub hub_;
};

TEST_F(TreeListing, ListsTheRootWithOneAuthorisedRequest) {
    serve({{kRoot, answer(page({fileEntry("b.json", 3), fileEntry("a.bin", 5)}))}});
    // The files come back in the hub's order, "b.json" before "a.bin"; the lister does not sort.
    EXPECT_EQ(list(), (std::vector<RemoteFile>{{"b.json", 3, std::nullopt}, {"a.bin", 5, std::nullopt}}));
    ASSERT_EQ(targets(), std::vector<std::string>{kRoot});
    EXPECT_EQ(hub_.server().requests()[0].headers.value("Authorization"), std::string("Bearer ") + kToken);
}

// The walk goes depth first: "d" is listed when its entry is reached, so its files stand between
// "a" and "b", and "d/e" is expanded in the same way between "d/x" and "d/y".
TEST_F(TreeListing, PutsEachIncludedFoldersFilesInPlaceOfTheFolder) {
    serve({{kRoot, answer(page({fileEntry("a"), folderEntry("d"), fileEntry("b")}))},
           {std::string(kRoot) + "/d", answer(page({fileEntry("d/x"), folderEntry("d/e"), fileEntry("d/y")}))},
           {std::string(kRoot) + "/d/e", answer(page({fileEntry("d/e/z")}))}});
    EXPECT_EQ(paths(list()), (std::vector<std::string>{"a", "d/x", "d/e/z", "d/y", "b"}));
    EXPECT_EQ(targets(), (std::vector<std::string>{kRoot, std::string(kRoot) + "/d", std::string(kRoot) + "/d/e"}));
}

// The filter sees files and folders alike, with a flag to tell them apart. Refusing "d" saves its
// request, while "d-not-a-folder" is still judged on its own although it begins with the same
// letter.
TEST_F(TreeListing, ARefusedFolderCostsNoRequestAndGivesNoFiles) {
    serve({{kRoot, answer(page({fileEntry("a"), folderEntry("d"), fileEntry("d-not-a-folder")}))},
           {std::string(kRoot) + "/d", answer(page({fileEntry("d/x")}))}});
    std::vector<std::pair<std::string, bool>> asked;
    const auto files = list({}, [&](const std::string &path, bool isDirectory) {
        asked.emplace_back(path, isDirectory);
        return !isDirectory && path != "a";
    });
    EXPECT_EQ(paths(files), std::vector<std::string>{"d-not-a-folder"});
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, bool>>{{"a", false}, {"d", true}, {"d-not-a-folder", false}}));
    EXPECT_EQ(targets(), std::vector<std::string>{kRoot});
}

// The root has no answer here, so a request for it would get 404 and fail the listing.
TEST_F(TreeListing, ListsASubFolderWithItsPathInTheAddress) {
    serve({{std::string(kRoot) + "/model.mlmodelc", answer(page({fileEntry("model.mlmodelc/coremldata.bin")}))}});
    EXPECT_EQ(paths(list("model.mlmodelc")), std::vector<std::string>{"model.mlmodelc/coremldata.bin"});
}

// The second page links back to the first. Following that link would loop for ever, so the lister
// remembers the addresses it has visited, keeps the files of both pages and warns once.
TEST_F(TreeListing, FollowsPagesAndStopsOnceWithAWarningWhenACursorRepeats) {
    LogCapture log;
    const std::string first = std::string(kRoot);
    const std::string second = first + "?cursor=2";
    serve({{first, [&] { return page({fileEntry("p1")}, hub_.server().url(second)); }},
           {second, [&] { return page({fileEntry("p2")}, hub_.server().url(first)); }}});
    EXPECT_EQ(paths(list()), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(targets(), (std::vector<std::string>{first, second}));
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, AppLogger::Level::warning);
    EXPECT_EQ(entries[0].category, "HFTreeLister");
    EXPECT_EQ(entries[0].message,
              "Pagination cursor for repo root repeats " + hub_.server().url(first) + "; stopping after 2 page(s).");
}

TEST_F(TreeListing, NeverFollowsANextLinkToAnotherOrigin) {
    LogCapture log;
    // A second server on its own port, which makes it another origin although the host is the
    // same. It has a page ready, so a followed link would show up both in the files and in its
    // request count.
    HubTestServer foreign(HubTestServer::sequence({page({fileEntry("stolen")})}));
    const std::string elsewhere = foreign.url("/api/models/org/repo/tree/main?cursor=2");
    serve({{kRoot, answer(page({fileEntry("p1")}, elsewhere))}});
    EXPECT_EQ(paths(list()), std::vector<std::string>{"p1"});
    EXPECT_EQ(foreign.requestCount(), 0u);
    // A link that leaves the hub ends the listing with a warning, not an error; the first page's
    // files are kept.
    EXPECT_TRUE(
        log.contains("Pagination link for repo root leaves the hub (" + elsewhere + "); stopping after 1 page(s)."));
}

// Eleven entries give seven files. The four left out are a symlink, a file without a path, one
// whose type is a number and one without a type.
TEST_F(TreeListing, ReadsSizesAndContentIdentitiesAndSkipsUnusableEntries) {
    const std::string sha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    serve(
        {{kRoot, answer(page({
                     R"({"type":"file","path":"lfs","size":7,"oid":"gitid","lfs":{"oid":")" + sha + R"(","size":99}})",
                     R"({"type":"file","path":"git","size":5,"oid":"0123abcd"})",
                     R"({"type":"file","path":"lfs-null","size":1,"oid":"gitid","lfs":null})",
                     R"({"type":"file","path":"lfs-no-oid","size":1,"lfs":{"size":1}})",
                     R"({"type":"file","path":"no-size"})",
                     R"({"type":"file","path":"fractional","size":2.5})",
                     R"({"type":"file","path":"textual","size":"12"})",
                     R"({"type":"symlink","path":"link"})",
                     R"({"type":"file"})",
                     R"({"type":7,"path":"typed"})",
                     R"({"path":"untyped"})",
                 }))}});
    // For "lfs" the identity comes from the inner oid, but the size is the outer 7, not 99.
    // "lfs-null" gets no identity although it has an outer oid. A size that is missing, fractional
    // or given as text becomes -1, meaning unknown, and the file is still listed.
    EXPECT_EQ(list(), (std::vector<RemoteFile>{
                          {"lfs", 7, ContentID::lfsSHA256(sha)},
                          {"git", 5, ContentID::gitBlobSHA1("0123abcd")},
                          {"lfs-null", 1, std::nullopt},
                          {"lfs-no-oid", 1, std::nullopt},
                          {"no-size", -1, std::nullopt},
                          {"fractional", -1, std::nullopt},
                          {"textual", -1, std::nullopt},
                      }));
}

// A partial list could pass for a complete one, so a failure in a sub-folder discards the files
// already found.
TEST_F(TreeListing, ARateLimitInASubFolderFailsTheWholeListing) {
    serve({{kRoot, answer(page({fileEntry("a"), folderEntry("d"), fileEntry("b")}))},
           {std::string(kRoot) + "/d", answer(ScriptedResponse::text(429, "slow down"))}});
    const auto error = listingFailure();
    EXPECT_EQ(error.errorCode(), DownloadErrorCode::rateLimited);
    EXPECT_EQ(error.statusCode(), 429);
    EXPECT_EQ(error.detail(), "Rate limited while listing files in d (HTTP 429)");
    // One request for the root and one for "d": the lister does not repeat the refused request
    // itself.
    EXPECT_EQ(hub_.server().requestCount(), 2u);
}

// A failing status is named whatever body comes with it; a success's body is read as a page.
TEST_F(TreeListing, NamesEveryFailingStatusAndReadsSuccessesAsPages) {
    struct Case {
        ScriptedResponse response;
        DownloadErrorCode want;
        std::string message;
    };
    // The message contains a typographic apostrophe, written as an escape, and stops before the
    // status so that each case can add its own.
    const std::string failed = std::string("Failed to download the file list ") + kRoot +
                               ": The operation couldn\u2019t be completed. (HTTP error ";
    // The status decides first: 503 fails although its body is a valid empty list, and 502 with a
    // web page is reported by status, not as HTML. Under 200 the body decides. A web page is an
    // error of its own, and an array element that is not an object spoils the whole response,
    // unlike the incomplete objects skipped above.
    const Case cases[] = {
        {ScriptedResponse::text(401, R"({"error":"Invalid credentials in Authorization header"})"),
         DownloadErrorCode::downloadFailed, failed + "401.)"},
        {ScriptedResponse::text(403, "Forbidden"), DownloadErrorCode::downloadFailed, failed + "403.)"},
        {ScriptedResponse::text(404, R"({"error":"Repository not found"})"), DownloadErrorCode::downloadFailed,
         failed + "404.)"},
        {ScriptedResponse::text(500, "Internal Server Error"), DownloadErrorCode::downloadFailed, failed + "500.)"},
        {ScriptedResponse::text(502, "<!DOCTYPE html><html><body>Bad gateway</body></html>"),
         DownloadErrorCode::downloadFailed, failed + "502.)"},
        {ScriptedResponse::text(503, "[]"), DownloadErrorCode::rateLimited,
         "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 503)"},
        {ScriptedResponse::text(200, "<!DOCTYPE html><html><body>Sign in</body></html>"),
         DownloadErrorCode::htmlErrorResponse, ""},
        {ScriptedResponse::text(200, R"([{"type":"file","path":"a"}, 3])"), DownloadErrorCode::invalidResponse,
         "Received an invalid response from Hugging Face."},
    };
    for (const auto &[response, want, message] : cases) {
        serve({{kRoot, answer(response)}});
        const auto error = listingFailure();
        EXPECT_EQ(error.errorCode(), want) << response.status;
        // An empty message in the table means that the text is not compared, just the code.
        if (!message.empty()) {
            EXPECT_EQ(std::string(error.what()), message) << response.status;
        }
    }
    // Success is not limited to 200: a 201 with an empty array is read as a page without files.
    serve({{kRoot, answer(ScriptedResponse::text(201, "[]"))}});
    EXPECT_TRUE(list().empty());
    serve({{kRoot, answer(ScriptedResponse::text(200, "not json"))}});
    // A body that is neither HTML nor JSON comes out as the parser's own exception, not as a
    // DownloadError.
    EXPECT_THROW(list(), nlohmann::json::parse_error);
}

// The server is ready to answer, so the count of zero shows that the refusal happens on this side.
// The error names the blocked operation together with its target.
TEST_F(TreeListing, RefusesInOfflineModeBeforeAnyRequest) {
    serve({{kRoot, answer(page({fileEntry("a")}))}});
    HFClient::setOfflineMode(true);
    const auto error = listingFailure();
    EXPECT_EQ(error.errorCode(), DownloadErrorCode::networkDisabled);
    EXPECT_EQ(error.operation(), std::string("listTree(") + kRoot + ")");
    EXPECT_EQ(hub_.server().requestCount(), 0u);
}

// Listings that would never end are cut off; an in-memory fetch keeps these fast.
TEST(TreeListingLimits, StopsAnEndlessPaginationAtThePageCap) {
    // Only supplies the base for the addresses; the fetch function below answers from memory, so
    // nothing connects to it.
    ScopedHub hub("http://127.0.0.1:9");
    int fetched = 0;
    // Links each page to a cursor not used before: the first call points to "?cursor=1", the
    // second to "?cursor=2". The check for repeated cursors therefore cannot end the loop, and the
    // page cap has to.
    const auto endless = [&](const std::string &url) {
        ++fetched;
        HTTPResult result;
        result.response.statusCode = 200;
        result.response.headers.set("Link", "<" + url.substr(0, url.find('?')) + "?cursor=" + std::to_string(fetched) +
                                                ">; rel=\"next\"");
        result.body = "[]";
        return result;
    };
    EXPECT_THROW(HFTreeLister::listTree(
                     "org/repo", "main", "", [](auto &, bool) { return true; }, endless),
                 DownloadError);
    // The cap is exact: that many pages are fetched, then the listing throws instead of returning
    // a shortened list.
    EXPECT_EQ(fetched, HFTreeLister::kMaximumPages);
}

TEST(TreeListingLimits, StopsDescendingAtTheDepthCap) {
    ScopedHub hub("http://127.0.0.1:9");
    int fetched = 0;
    // Each folder contains one more folder "d". The nine characters of "tree/main" are cut off to
    // find the current path, and its leading slash is dropped: the root gives "d", and "/d" gives
    // "d/d".
    const auto bottomless = [&](const std::string &url) {
        ++fetched;
        HTTPResult result;
        result.response.statusCode = 200;
        const auto folder = url.substr(url.find("tree/main") + 9);
        result.body = array({folderEntry((folder.empty() ? "" : folder.substr(1) + "/") + "d")});
        return result;
    };
    try {
        HFTreeLister::listTree(
            "org/repo", "main", "", [](auto &, bool) { return true; }, bottomless);
        FAIL() << "no error";
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.errorCode(), DownloadErrorCode::invalidResponse);
    }
    // The root counts as depth 0, so the depths from 0 up to the cap are fetched, which is one
    // request more than the cap.
    EXPECT_EQ(fetched, HFTreeLister::kMaximumDepth + 1);
}

} // namespace
} // namespace sonvale
