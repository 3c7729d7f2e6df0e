/*
 * Turns the hub's paginated folder listings into one flat list of files. listTree makes a walk
 * object for a single call; the walk asks the caller's fetch for a page, checks its status and
 * body, reads its entries, and enters an included folder before going on with the rest of the
 * page. A failing status, a malformed page or an exhausted limit throws and gives up what was
 * gathered, while a repeated or foreign next link ends only that folder, with a warning, and keeps
 * the files read so far.
 */
#include "Sonvale/Shared/Download/HFTreeLister.hpp"

#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/net/HTTPClient.hpp"
#include "platform/net/URL.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <set>

namespace sonvale {

namespace {

using nlohmann::json;
using platform::net::HTTPResult;

// In seconds: half an hour for one page, not for the whole listing.
constexpr double kPageTimeout = 1800.0;

const AppLogger &listerLogger() {
    static const AppLogger instance("HFTreeLister");
    return instance;
}

std::string folderName(const std::string &startingAt) {
    return startingAt.empty() ? "repo root" : startingAt;
}

std::string rateLimitMessage(const std::string &startingAt, int status) {
    const std::string what = startingAt.empty() ? "listing files" : "listing files in " + startingAt;
    return "Rate limited while " + what + " (HTTP " + std::to_string(status) + ")";
}

// Gives -1 for a size that is absent or not an integer, and hasMatchingContent then skips its size
// test.
std::int64_t listedSize(const json &entry) {
    const auto size = entry.find("size");
    if (size == entry.end())
        return -1;
    // Unsigned goes first because is_number_integer is true for unsigned numbers as well:
    // 9223372036854775808, one above the signed maximum, gives -1 here but would not fit the
    // signed read below.
    if (size->is_number_unsigned()) {
        const auto value = size->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? -1
                   : static_cast<std::int64_t>(value);
    }
    return size->is_number_integer() ? size->get<std::int64_t>() : -1;
}

// A large-file record speaks for the file even when it is unusable: the git id is then no substitute.
std::optional<RemoteFile::ContentID> listedContentID(const json &entry) {
    // The key's presence decides, so even "lfs": null ends here without an id.
    if (const auto lfs = entry.find("lfs"); lfs != entry.end()) {
        if (!lfs->is_object())
            return std::nullopt;
        const auto oid = lfs->find("oid");
        if (oid == lfs->end() || !oid->is_string())
            return std::nullopt;
        return RemoteFile::ContentID::lfsSHA256(oid->get<std::string>());
    }
    if (const auto oid = entry.find("oid"); oid != entry.end() && oid->is_string())
        return RemoteFile::ContentID::gitBlobSHA1(oid->get<std::string>());
    return std::nullopt;
}

// Shortens an address for error texts. One that cannot be parsed is used whole up to its first
// '?'; without a '?' substr keeps everything.
std::string pathWithoutQuery(const std::string &url) {
    const auto parsed = platform::net::URL::parse(url);
    const std::string path = parsed ? parsed->path : url;
    return path.substr(0, path.find('?'));
}

// One call's walk over the tree; the page budget is shared by every folder it enters.
class TreeWalk {
public:
    TreeWalk(const std::string &repoRemotePath, const std::string &revision, const HFTreeLister::Include &include,
             const HFTreeLister::PageFetch &fetch)
        : repoRemotePath_(repoRemotePath), revision_(revision), include_(include), fetch_(fetch) {}

    // Depth is 0 at the starting folder, so folders up to 64 levels below it are read and one
    // deeper ends the whole call. The page address and the set of seen addresses belong to this
    // folder alone; a recursive call has its own.
    void listFolder(const std::string &startingAt, int depth) {
        if (depth > HFTreeLister::kMaximumDepth)
            throw DownloadError::invalidResponse();
        // Revision "main" gives "tree/main" for the root and "tree/main/a/b" for the folder "a/b".
        std::string relative = "tree/" + revision_;
        if (!startingAt.empty())
            relative += "/" + startingAt;
        std::optional<std::string> page = ModelRegistry::apiModels(repoRemotePath_, relative);
        std::set<std::string> fetched;
        while (page) {
            // Pages that lead A, B, A stop at the third step, before another fetch, so A's entries
            // are not read twice.
            if (!fetched.insert(*page).second) {
                listerLogger().warning("Pagination cursor for " + folderName(startingAt) + " repeats " + *page +
                                       "; stopping after " + std::to_string(fetched.size()) + " page(s).");
                return;
            }
            const HTTPResult result = fetchPage(*page, startingAt);
            // readEntry may recurse, so an included folder's files enter files_ before the entries
            // that follow the folder on this page; the depth-first order rests on this.
            for (const auto &entry : pageEntries(result.body))
                readEntry(entry, depth);
            page = nextPage(*page, result.response, startingAt, fetched.size());
        }
    }

    // Moves the list out, so it is meant for one call once the walk is over.
    std::vector<RemoteFile> takeFiles() { return std::move(files_); }

private:
    HTTPResult fetchPage(const std::string &url, const std::string &startingAt) {
        // Counted before the fetch: page 10000 is still read, and the attempt after it throws
        // without a request.
        if (++pagesFetched_ > HFTreeLister::kMaximumPages)
            throw DownloadError::invalidResponse();
        HTTPResult result = fetch_(url);
        const int status = result.response.statusCode;
        // Has to precede the general check, which would catch both codes too and report them as
        // plain download failures.
        if (status == 429 || status == 503)
            throw DownloadError::rateLimited(status, rateLimitMessage(startingAt, status));
        // Any other failing status is named: what an error page says (a JSON error object, plain text,
        // HTML) would otherwise pass for a malformed listing and hide why the hub refused.
        if (status < 200 || status > 299)
            throw DownloadError::downloadFailed("the file list " + pathWithoutQuery(url), httpStatusError(status));
        // A success status can still come with an HTML page; it is reported as such here and not
        // as a JSON syntax failure in pageEntries.
        HFClient::validateJSONResponse(result.body, startingAt);
        return result;
    }

    // A JSON reader's failure reaches the caller as it is.
    static json pageEntries(const std::string &body) {
        json entries = ::platform::parseJsonText(body);
        if (!entries.is_array())
            throw DownloadError::invalidResponse();
        // The whole page is checked before an entry is read, so one bad element rejects it before
        // its files are added or its folders entered.
        for (const auto &entry : entries)
            if (!entry.is_object())
                throw DownloadError::invalidResponse();
        return entries;
    }

    // An entry without a text path and type, or of another type than the two below, is passed over
    // without asking the include callback.
    void readEntry(const json &entry, int depth) {
        const auto path = entry.find("path");
        const auto type = entry.find("type");
        if (path == entry.end() || !path->is_string() || type == entry.end() || !type->is_string())
            return;
        const auto &pathText = path->get_ref<const std::string &>();
        const auto &typeText = type->get_ref<const std::string &>();
        if (typeText == "directory") {
            // A declined folder costs no page: nothing beneath it is fetched or offered to the
            // callback.
            if (include_(pathText, true))
                listFolder(pathText, depth + 1);
        } else if (typeText == "file") {
            if (include_(pathText, false))
                files_.push_back({pathText, listedSize(entry), listedContentID(entry)});
        }
    }

    // The "Link" header's next page, followed only while it stays on the origin of the page that named
    // it: the authorised fetch would otherwise carry the hub's token to whatever host a page names.
    static std::optional<std::string> nextPage(const std::string &current, const platform::net::HTTPResponse &response,
                                               const std::string &startingAt, std::size_t pageCount) {
        auto next = HFClient::nextPageURL(response);
        if (!next)
            return std::nullopt;
        // An address that cannot be parsed counts as leaving the origin, so the folder's listing
        // ends there.
        const auto from = platform::net::URL::parse(current);
        const auto to = platform::net::URL::parse(*next);
        if (from && to && from->sameOrigin(*to))
            return next;
        listerLogger().warning("Pagination link for " + folderName(startingAt) + " leaves the hub (" + *next +
                               "); stopping after " + std::to_string(pageCount) + " page(s).");
        return std::nullopt;
    }

    // These refer to listTree's own arguments, so a walk must not outlive that call.
    const std::string &repoRemotePath_;
    const std::string &revision_;
    const HFTreeLister::Include &include_;
    const HFTreeLister::PageFetch &fetch_;
    int pagesFetched_ = 0;
    std::vector<RemoteFile> files_;
};

} // namespace

std::vector<RemoteFile> HFTreeLister::listTree(const std::string &repoRemotePath, const std::string &revision,
                                               const std::string &startingAt, const Include &include,
                                               const PageFetch &fetch) {
    TreeWalk walk(repoRemotePath, revision, include, fetch);
    walk.listFolder(startingAt, 0);
    return walk.takeFiles();
}

// The session is captured by reference and must outlive every copy of the returned function; the
// cancellation token is copied. Offline mode is read at each call, so switching it on stops a
// running walk at its next page.
HFTreeLister::PageFetch HFTreeLister::fetch(platform::net::HTTPClient &session,
                                            platform::CancellationToken cancellation) {
    return [&session, cancellation](const std::string &url) {
        if (HFClient::offlineMode())
            throw DownloadError::networkDisabled("listTree(" + pathWithoutQuery(url) + ")");
        HTTPResult result = session.fetch(HFClient::authorizedRequest(url, kPageTimeout), cancellation);
        if (result.response.statusCode <= 0)
            throw DownloadError::invalidResponse();
        return result;
    };
}

} // namespace sonvale
